/*
 * Keeps a system tray icon with its context menu, and turns menu clicks and double-clicks on the
 * icon into queued command signals carrying an item id. AddToTray has to succeed before notices or
 * hiding a window work, because those calls check the flags it sets. The default item is held
 * either as a position or as a command id, and is marked again whenever the menu is about to show.
 */
#include "tray/CTrayIcon.h"

#include <QAction>
#include <QMetaObject>
#include <QWidget>

namespace tray {

namespace {

const char* const kTitle = "Tervalo";
constexpr int kNoticeChars = 255;

// Kinds other than 1, 2 and 3 give a notice without an icon.
QSystemTrayIcon::MessageIcon NoticeIcon(int kind) {
    switch (kind) {
    case 1:
        return QSystemTrayIcon::Information;
    case 2:
        return QSystemTrayIcon::Warning;
    case 3:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

} // namespace

CTrayIcon::CTrayIcon(std::vector<MenuItem> menu, std::function<bool()> hostAvailable,
                     QObject* parent)
    : QObject(parent), icon_(this), hostAvailable_(std::move(hostAvailable)) {
    menu_.setObjectName(QStringLiteral("trayMenu"));
    for (const MenuItem& item : menu) {
        // Id 0 stands for a separator here, which is why DefaultCommand can return 0 for "no
        // command".
        if (item.id == 0) {
            menu_.addSeparator();
            continue;
        }
        QAction* action = menu_.addAction(item.text);
        action->setData(item.id);
        action->setObjectName(item.objectName);
        // Copied because `item` refers into the constructor's own vector, which is gone by the
        // time the action fires.
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { Post(id); });
    }
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        // The default is marked first, so CustomizeTrayMenu gets a menu already up to date and has
        // the last word on it.
        MarkDefault();
        CustomizeTrayMenu(&menu_);
    });
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { HandleIconEvent(kIconId, reason); });
    MarkDefault();
}

CTrayIcon::~CTrayIcon() {
    if (trayUsable_ && !iconRemoved_) icon_.hide();
}

bool CTrayIcon::SetState(const QIcon& icon, const QString& toolTip) {
    if (!trayUsable_) return false;
    const QString tip = toolTip.isEmpty() ? QString::fromLatin1(kTitle) : toolTip;
    if (icon_.toolTip() != tip) icon_.setToolTip(tip);
    // Equal cache keys mean the same icon, so repeated calls with an unchanged state don't touch
    // the tray.
    if (icon.cacheKey() != icon_.icon().cacheKey()) icon_.setIcon(icon);
    return true;
}

bool CTrayIcon::AddToTray(const QIcon& icon) {
    const bool host = hostAvailable_ ? hostAvailable_() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!host) {
        trayUsable_ = false;
        return false;
    }
    trayUsable_ = true;
    balloonsSupported_ = QSystemTrayIcon::supportsMessages();
    icon_.setIcon(icon);
    icon_.setToolTip(QString::fromLatin1(kTitle));
    icon_.setContextMenu(&menu_);
    icon_.show();
    const bool added = icon_.isVisible();
    // Whether the icon really appeared decides both flags, so a failed show also blocks notices
    // and HideToTray.
    iconHidden_ = iconRemoved_ = !added;
    return added;
}

bool CTrayIcon::RemoveFromTray() {
    if (!trayUsable_ || iconRemoved_) return true;
    icon_.hide();
    iconHidden_ = iconRemoved_ = true;
    return true;
}

bool CTrayIcon::ShowNotice(const std::string& text, int iconKind, int seconds) {
    // No notices without an icon to show them on.
    if (!balloonsSupported_ || iconHidden_) return false;
    // Cut before showing, so noticeShown carries the same shortened text as the balloon.
    const QString body = QString::fromStdString(text).left(kNoticeChars);
    icon_.showMessage(QString::fromLatin1(kTitle), body, NoticeIcon(iconKind), seconds * 1000);
    emit noticeShown(QString::fromLatin1(kTitle), body);
    return true;
}

bool CTrayIcon::SetDefaultCommand(int commandId) {
    if (!defaultByPosition_ && defaultCommand_ == commandId) return true;
    defaultCommand_ = commandId;
    defaultByPosition_ = false;
    MarkDefault();
    return ActionFor(commandId) != nullptr;
}

int CTrayIcon::DefaultCommand() const {
    if (!defaultByPosition_) return defaultCommand_;
    // The position counts separators too: with items 5, separator, 7, position 2 gives 7, while
    // position 1 gives 0 because a separator has no data.
    const auto actions = menu_.actions();
    if (defaultCommand_ < 0 || defaultCommand_ >= actions.size()) return 0;
    return actions[defaultCommand_]->data().toInt();
}

QMenu* CTrayIcon::Menu() {
    MarkDefault();
    return &menu_;
}

bool CTrayIcon::HideToTray(QWidget* window) {
    // Without a visible icon the user would have nothing to bring the window back with.
    if (!trayUsable_ || iconHidden_ || window == nullptr) return false;
    // No minimise animation here: Qt offers none.
    window->hide();
    return true;
}

void CTrayIcon::RestoreFromTray(QWidget* window) {
    if (window == nullptr) return;
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

bool CTrayIcon::HandleIconEvent(int iconId, QSystemTrayIcon::ActivationReason reason) {
    if (iconId != kIconId) return false;
    if (reason == QSystemTrayIcon::DoubleClick) {
        const int id = DefaultCommand();
        if (id != 0) Post(id);
    }
    return true;
}

void CTrayIcon::CustomizeTrayMenu(QMenu*) {}

void CTrayIcon::MarkDefault() {
    QAction* chosen = nullptr;
    const auto actions = menu_.actions();
    if (defaultByPosition_) {
        if (defaultCommand_ >= 0 && defaultCommand_ < actions.size())
            chosen = actions[defaultCommand_];
    } else {
        chosen = ActionFor(defaultCommand_);
    }
    // Sets every item's font, not just the chosen one's, so that a former default loses its bold.
    for (QAction* a : actions) {
        if (a->isSeparator()) continue;
        QFont font = a->font();
        font.setBold(a == chosen);
        a->setFont(font);
    }
    menu_.setDefaultAction(chosen);
}

QAction* CTrayIcon::ActionFor(int commandId) const {
    for (QAction* a : menu_.actions())
        if (!a->isSeparator() && a->data().toInt() == commandId) return a;
    return nullptr;
}

// Queued, so the command runs from the event loop after the menu or icon handler has returned; if
// this object is destroyed first, the call is dropped.
void CTrayIcon::Post(int commandId) {
    QMetaObject::invokeMethod(
        this, [this, commandId] { emit command(commandId); }, Qt::QueuedConnection);
}

} // namespace tray
