#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace tray {

// The program's icon in the desktop's notification area: tooltip "Tervalo", a menu on the
// right click whose default item is shown in bold and run by a double click, balloon
// notices, and the hiding of the main window into the notification area.
//
// Chosen menu items and double clicks arrive as `command(id)`, queued, so the window handles
// them after the icon's own event has returned. GUI thread only.
class CTrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int kIconId = 252; // also the id of its menu

    // One entry of the icon's menu; id 0 is a separator.
    struct MenuItem {
        int id = 0;
        QString text;
        QString objectName;
    };

    // `menu` is the icon's menu, top to bottom. `hostAvailable` tells whether the desktop has
    // a notification area; empty asks Qt.
    explicit CTrayIcon(std::vector<MenuItem> menu, std::function<bool()> hostAvailable = {},
                       QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Shows the icon. False when the desktop has no notification area or the icon could not
    // be shown; every other operation then leaves the desktop alone.
    bool AddToTray(const QIcon& icon);
    // Changes the icon and its tooltip ("Tervalo" when empty), shown or not: the window's
    // state at a glance. False while the desktop has no notification area.
    bool SetState(const QIcon& icon, const QString& toolTip);
    QIcon Icon() const { return icon_.icon(); }
    // Takes the icon away for good; true when it is gone.
    bool RemoveFromTray();
    // A balloon titled "Tervalo" with `text` (cut to 255 characters). iconKind: 0 none,
    // 1 information, 2 warning, 3 error. False when the desktop shows no notices.
    bool ShowNotice(const std::string& text, int iconKind, int seconds);
    // Makes `commandId` the menu's default item; false when the menu has no such item.
    bool SetDefaultCommand(int commandId);
    // Hides `window` (it leaves the taskbar). Does nothing and returns false while the icon
    // is not shown, so that a window is never hidden with no icon to bring it back.
    bool HideToTray(QWidget* window);
    // Shows `window` again, raised and active, and no longer minimised.
    void RestoreFromTray(QWidget* window);

    // The command a double click runs now.
    int DefaultCommand() const;
    bool IsShown() const { return !iconHidden_; }
    bool BalloonsSupported() const { return balloonsSupported_; }
    QString ToolTip() const { return icon_.toolTip(); }
    // The menu as the next right click shows it.
    QMenu* Menu();

signals:
    void command(int id);
    // A balloon went out with this title and text.
    void noticeShown(const QString& title, const QString& text);

protected:
    // What the icon does with a mouse event: the menu (Qt shows it), a double click runs the
    // default command. Returns whether the event was for this icon.
    virtual bool HandleIconEvent(int iconId, QSystemTrayIcon::ActivationReason reason);
    // Runs just before the menu is shown; nothing to do here.
    virtual void CustomizeTrayMenu(QMenu* popup);

private:
    // Shows the default item in bold, as the next right click will show it.
    void MarkDefault();
    QAction* ActionFor(int commandId) const;
    void Post(int commandId);

    QMenu menu_;
    QSystemTrayIcon icon_;
    std::function<bool()> hostAvailable_;
    bool trayUsable_ = false;
    bool balloonsSupported_ = false;
    bool iconHidden_ = true;
    bool iconRemoved_ = true;
    // Until a command is set, the default is the first item, by position.
    int defaultCommand_ = 0;
    bool defaultByPosition_ = true;
};

} // namespace tray
