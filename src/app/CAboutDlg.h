#pragma once

#include <QDialog>

namespace app {

// "About Tervalo": the logo, the version and an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace app
