/*
 * Builds a small fixed-size dialog entirely in its constructor: a picture, a version line placed
 * to the right of it, and an OK button that ends the dialog as accepted.
 */
#include "app/CAboutDlg.h"

#include "app/TervaloIds.h"
#include "ui/DialogUnits.h"
#include "ui/Named.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

using namespace ui;

namespace app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setProperty("controlId", ids::kAboutTemplate);
    setWindowTitle(QStringLiteral("About Tervalo"));
    const DialogUnits du(this);
    setFixedSize(du.Size(241, 59));

    auto* logo = Named(new QLabel(this), "aboutLogo", ids::kLogoBitmap, QStringLiteral("Tervalo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/logo-143.png")));
    // The picture is 85 by 74 pixels whatever the font. Half the spare height goes above it, so a
    // dialog 100 pixels high gives (100 - 74) / 2 = 13. The size must therefore be fixed first.
    logo->setGeometry(du.X(7), (height() - 74) / 2, 85, 74);

    auto* version = new QLabel(QStringLiteral("Tervalo Version 1.0"), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setGeometry(logo->geometry().right() + du.X(8), du.Y(12), du.X(100), du.Y(10));

    auto* ok = TemplateButton(this, QStringLiteral("OK"), "aboutOkButton", ids::kAboutOk);
    ok->setDefault(true);
    du.Place(ok, 184, 38, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace app
