/*
 * Shows a notice configuration as one group of fields per channel and turns the boxes back into a
 * configuration on request. Config() starts from the copy taken at construction, so the caller's
 * object is never changed and has to be replaced by whoever opened the dialog. OK and the test
 * button both pass Config() to MakeChannels(), so both judge what is typed at that moment. The
 * test goes out through a Notifier, whose answers are gathered under a mutex and posted back to
 * the window's thread as one line of text. A notifier that is still busy is handed to the thread
 * pool to be destroyed there.
 */
#include "app/NoticesDialog.h"

#include "notices/Notifier.h"
#include "ui/Named.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <mutex>

using namespace ui;

namespace app {

namespace {

constexpr std::array<notices::Event, 8> kEvents = {
    notices::Event::Fired,   notices::Event::Near,     notices::Event::Link,
    notices::Event::Refused, notices::Event::Lock,     notices::Event::Summary,
    notices::Event::Account, notices::Event::Unguarded};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
// Trims both ends, so a pasted address or token loses stray spaces and a box of spaces alone
// counts as empty.
std::string S(const QLineEdit* box) {
    return box->text().trimmed().toStdString();
}

// "" while the boxes say the defaults, so that the file keeps following them.
std::string EventsOf(const NoticesDialog::EventBoxes& boxes) {
    notices::EventSet set = 0;
    for (std::size_t k = 0; k < kEvents.size(); ++k)
        if (boxes[k]->isChecked()) set |= notices::Bit(kEvents[k]);
    return set == notices::kDefaultEvents ? std::string() : notices::EventList(set);
}

// Changes the text colour in a copy of the label's own palette, so its other colours stay as they
// were.
void Red(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
    label->setPalette(palette);
}

} // namespace

NoticesDialog::NoticesDialog(const notices::NoticeConfig& config, QWidget* parent)
    : QDialog(parent), config_(config) {
    setObjectName(QStringLiteral("noticesDialog"));
    setWindowTitle(QStringLiteral("Notices"));
    auto* layout = new QVBoxLayout(this);

    // The layout that field() adds its rows to. group() points it at the new group's form, so the
    // order of the calls below decides where each field lands, and group() has to run before the
    // first field().
    QFormLayout* form = nullptr;
    const auto group = [&](const QString& title, const char* name) {
        auto* box = Named(new QGroupBox(title, this), name, 0, title);
        form = new QFormLayout(box);
        layout->addWidget(box);
    };
    const auto field = [&](const QString& label, const char* name, const std::string& value,
                           bool secret = false) {
        // The label's object name comes from the box's: "ntfyUrlBox" gives "ntfyUrlBoxLabel".
        auto* text =
            Named(new QLabel(label, this), (std::string(name) + "Label").c_str(), 0, label);
        auto* box = Named(new QLineEdit(Q(value), this), name, 0, text);
        // A secret is never shown, not even while it is typed.
        if (secret) box->setEchoMode(QLineEdit::Password);
        form->addRow(text, box);
        return box;
    };
    const auto events = [&](int channel, const std::string& list, const char* prefix) {
        // An empty list stands for the default events, which matches the empty text EventsOf()
        // returns for them.
        const notices::EventSet set =
            list.empty() ? notices::kDefaultEvents : notices::ParseEvents(list);
        auto* row = new QHBoxLayout;
        for (std::size_t k = 0; k < kEvents.size(); ++k) {
            const QString name = Q(notices::EventName(kEvents[k]));
            auto* box = Named(new QCheckBox(name, this),
                              QLatin1String(prefix) + QStringLiteral("Event_") + name, 0, name);
            box->setChecked(set & notices::Bit(kEvents[k]));
            row->addWidget(box);
            eventBoxes[static_cast<std::size_t>(channel)][k] = box;
        }
        row->addStretch();
        form->addRow(row);
    };

    group(QStringLiteral("ntfy"), "ntfyGroup");
    ntfyUrlBox = field(QStringLiteral("Topic URL:"), "ntfyUrlBox", config.ntfyUrl);
    ntfyTokenBox = field(QStringLiteral("Access token:"), "ntfyTokenBox", config.ntfyToken, true);
    events(0, config.ntfyEvents, "ntfy");

    group(QStringLiteral("Telegram"), "telegramGroup");
    telegramTokenBox =
        field(QStringLiteral("Bot token:"), "telegramTokenBox", config.telegramToken, true);
    telegramChatBox = field(QStringLiteral("Chat ID:"), "telegramChatBox", config.telegramChatId);
    events(1, config.telegramEvents, "telegram");

    group(QStringLiteral("E-mail"), "mailGroup");
    smtpUrlBox = field(QStringLiteral("SMTP server:"), "smtpUrlBox", config.smtpUrl);
    smtpUrlBox->setPlaceholderText(QStringLiteral("smtps://host:465 or smtp://host:587"));
    smtpUserBox = field(QStringLiteral("User:"), "smtpUserBox", config.smtpUser);
    smtpPasswordBox =
        field(QStringLiteral("Password:"), "smtpPasswordBox", config.smtpPassword, true);
    mailFromBox = field(QStringLiteral("From:"), "mailFromBox", config.mailFrom);
    mailToBox = field(QStringLiteral("To:"), "mailToBox", config.mailTo);
    events(2, config.mailEvents, "mail");

    group(QStringLiteral("Webhook"), "webhookGroup");
    webhookUrlBox = field(QStringLiteral("URL:"), "webhookUrlBox", config.webhookUrl);
    events(3, config.webhookEvents, "webhook");

    // A form without a group box, so the summary time stands below the channels and belongs to
    // none of them.
    form = new QFormLayout;
    layout->addLayout(form);
    summaryTimeBox =
        field(QStringLiteral("Daily summary at:"), "summaryTimeBox", config.summaryTime);
    summaryTimeBox->setPlaceholderText(QStringLiteral("17:05"));

    auto* testRow = new QHBoxLayout;
    testButton = TemplateButton(this, QStringLiteral("Send a test notice"), "testNoticeButton", 0);
    // Push buttons in a dialog are auto-default, so Enter could otherwise press this one and send
    // a notice.
    testButton->setAutoDefault(false);
    testRow->addWidget(testButton);
    testResult = Named(new QLabel(this), "testNoticeResult", 0, QString());
    testResult->setWordWrap(true);
    testRow->addWidget(testResult, 1);
    layout->addLayout(testRow);
    problem = Named(new QLabel(this), "noticesProblem", 0, QString());
    Red(problem);
    problem->setWordWrap(true);
    layout->addWidget(problem);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("noticesButtons"));
    layout->addWidget(buttons);
    // accept() is virtual, so OK runs this class's version with its checks, although the
    // connection names QDialog's.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(testButton, &QPushButton::clicked, this, [this] { SendTest(); });
}

// The pool task takes over the reference, so closing the window does not wait for a slow channel.
// Answers that arrive later find the QPointer from SendTest() null and are dropped. An idle
// notifier is simply destroyed with the member.
NoticesDialog::~NoticesDialog() {
    // A channel may still be trying (up to its timeout): let it end off the window's thread.
    if (tester_ && !tester_->Idle())
        QThreadPool::globalInstance()->start(
            [tester = std::move(tester_)]() mutable { tester.reset(); });
}

notices::NoticeConfig NoticesDialog::Config() const {
    notices::NoticeConfig c = config_;
    c.ntfyUrl = S(ntfyUrlBox);
    c.ntfyToken = S(ntfyTokenBox);
    c.ntfyEvents = EventsOf(eventBoxes[0]);
    c.telegramToken = S(telegramTokenBox);
    c.telegramChatId = S(telegramChatBox);
    c.telegramEvents = EventsOf(eventBoxes[1]);
    c.smtpUrl = S(smtpUrlBox);
    c.smtpUser = S(smtpUserBox);
    // Read without S(), which would trim it.
    c.smtpPassword = smtpPasswordBox->text().toStdString(); // spaces may be part of it
    c.mailFrom = S(mailFromBox);
    c.mailTo = S(mailToBox);
    c.mailEvents = EventsOf(eventBoxes[2]);
    c.webhookUrl = S(webhookUrlBox);
    c.webhookEvents = EventsOf(eventBoxes[3]);
    c.summaryTime = S(summaryTimeBox);
    return c;
}

// Closes the dialog only when nothing is wrong; otherwise it lists the problems, one per line, and
// stays open with the input kept.
void NoticesDialog::accept() {
    const notices::NoticeConfig c = Config();
    std::vector<std::string> problems;
    // The channels themselves are thrown away here; the call is made for the problems it reports.
    notices::MakeChannels(c, &problems);
    // An empty time is allowed and is not checked.
    if (!c.summaryTime.empty() && !notices::SummaryMinute(c.summaryTime))
        problems.push_back("The daily summary's time is hours and minutes, 17:05");
    QString said;
    for (const std::string& p : problems)
        said += (said.isEmpty() ? QString() : QStringLiteral("\n")) + Q(p);
    // Also set when there is no problem, which clears the message of an earlier try.
    problem->setText(said);
    problem->setAccessibleName(said);
    if (!said.isEmpty()) return;
    QDialog::accept();
}

void NoticesDialog::SendTest() {
    std::vector<std::string> problems;
    auto channels = notices::MakeChannels(Config(), &problems);
    // Problems are told here only when no channel could be made, and then just the first. If at
    // least one was made, the test goes ahead with those.
    if (channels.empty()) {
        TestDone(problems.empty() ? "No channel for notices is set up" : problems.front());
        return;
    }
    // Stays disabled until TestDone(), so a second test cannot start while answers are still
    // missing.
    testButton->setEnabled(false);
    testResult->setText(QStringLiteral("Sending..."));
    // Shared by this method and the answer callback. The shared_ptr keeps it alive after
    // SendTest() returns and even after the dialog is gone.
    struct Gathered {
        std::mutex mutex;
        std::vector<std::string> names;
        std::vector<std::string> said;
        size_t missing = 0;
    };
    auto gathered = std::make_shared<Gathered>();
    // Names and count are taken now because the channels are moved into the notifier below.
    for (const auto& channel : channels)
        gathered->names.push_back(channel->Name());
    // One slot per name, so the result lists the channels in their own order, whichever answers
    // first.
    gathered->said.resize(gathered->names.size());
    gathered->missing = channels.size();
    // The last answer is posted from inside the old notifier's callback, so the button can be
    // usable again before that notifier is idle. Destroying it here could hold up the window.
    if (tester_ && !tester_->Idle())
        QThreadPool::globalInstance()->start([old = std::move(tester_)]() mutable { old.reset(); });
    tester_ = std::make_shared<notices::Notifier>(std::move(channels),
                                                  [](const std::string&, const std::string&) {});
    notices::Notice notice;
    notice.title = "Test notice";
    notice.text = "Tervalo's notices reach you here";
    notice.when = std::chrono::system_clock::now();
    const QPointer<NoticesDialog> dialog(this);
    tester_->PostTest(
        notice, [gathered, dialog](const std::string& channel, const notices::SendResult& r) {
            // Held for the whole callback, as answers may come on different threads and both the
            // slots and the count are shared.
            std::lock_guard lock(gathered->mutex);
            // An answer finds its slot by the channel's name, so the names must differ for each
            // channel to get its own line.
            for (std::size_t k = 0; k < gathered->names.size(); ++k)
                if (gathered->names[k] == channel)
                    gathered->said[k] = channel + (r.ok ? ": sent" : ": failed (" + r.error + ")");
            // With three channels the count goes 3, 2, 1, 0, and only the callback that reaches 0
            // builds the text, such as "a: sent; b: failed (timeout); c: sent".
            if (--gathered->missing != 0) return;
            std::string text;
            for (const std::string& line : gathered->said)
                text += (text.empty() ? "" : "; ") + line;
            // Posted to the application object, not to the dialog, which may be gone by now. The
            // lambda runs on the window's thread, where the dialog is destroyed too, so it cannot
            // vanish between the check and the call.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [dialog, text] {
                    if (dialog) dialog->TestDone(text);
                },
                Qt::QueuedConnection);
        });
}

// Touches widgets, so it must run on the window's thread. Every test ends here, also one that
// could not start, which is why the button is enabled again in this place.
void NoticesDialog::TestDone(const std::string& text) {
    testResult->setText(Q(text));
    testResult->setAccessibleName(Q(text));
    testButton->setEnabled(true);
}

} // namespace app
