#pragma once

#include "carriers.h"
#include "report_table.h"

#include <QString>
#include <QStringList>

#include <vector>

// What a user does with each tool, hide a message and get it back, timed as
// whole processes on identical carriers. The peers use other algorithms
// (steghide scatters bits and compresses, stepic writes LSBs with Python,
// stegsnow appends white space to lines), so this compares the tools a user
// could pick, not equal work.
class PeerSuite {
public:
    PeerSuite(const Carriers &carriers, int repetitions);

    // Runs everything; returns the table.
    ReportTable run();

private:
    struct Step {
        QString program;
        QStringList args;
        QString read_back; // file holding the extracted message, or empty for stdout
    };
    struct Case {
        QString carrier_label;
        QString peer;
        Step peer_encode, peer_decode;
        Step ours_encode, ours_decode;
    };
    struct Figures {
        std::vector<double> wall;
        double rss = 0;
        QString error;
    };

    void time_step(const Step &step, Figures &f, bool check_message);

    const Carriers &m_carriers;
    int m_reps;
};
