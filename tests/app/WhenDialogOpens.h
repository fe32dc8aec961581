#pragma once

// Answers a modal dialog from inside its run, as a user would.

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace app_test {

// Runs `act` once a modal dialog of type D is open, from inside its run, as a user would
// answer it. The caller keeps the returned watch for as long as it may fire.
template <class D>
[[nodiscard]] std::unique_ptr<QTimer> WhenDialogOpens(std::function<void(D&)> act) {
    auto poll = std::make_unique<QTimer>();
    QTimer* p = poll.get();
    QObject::connect(p, &QTimer::timeout, [p, act] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        p->stop();
        act(*dialog);
    });
    p->start(10);
    return poll;
}

} // namespace app_test
