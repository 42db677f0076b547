#pragma once

#include <QWidget>

class QVBoxLayout;

// Third tab: a scrollable page that explains the methods, their capacity
// and how to use them well.
class InfoTab : public QWidget {
    Q_OBJECT
public:
    explicit InfoTab(QWidget *parent = nullptr);
};
