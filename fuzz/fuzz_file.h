#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// The decoders take paths, so each input is written to a file with the
// extension that routes it. The folder is private to the process and lives
// in memory when /dev/shm is available, which keeps an iteration cheap.
class FuzzFile {
public:
    // Writes `data` to <folder>/<name> and returns the path.
    static QString write(const char *name, const std::uint8_t *data, std::size_t size);

    // Another path in the same folder, for encoder outputs.
    static QString path(const char *name);

    // Creates the application object that Qt's image plugins need and the
    // private folder; call once from LLVMFuzzerInitialize.
    static void init(int *argc, char ***argv);
};
