#pragma once
// Runs a function in the GUI thread and waits for its result: questions that a run
// asks from its worker thread are shown by the window's thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>
#include <utility>

namespace drovask {

// fallback is the result when the call cannot be made.
template <class Function, class Result>
Result CallInGuiThread(QObject* context, Function function, Result fallback) {
    if (QThread::currentThread() == context->thread())
        return function();
    Result result = fallback;
    QMetaObject::invokeMethod(context, std::move(function), Qt::BlockingQueuedConnection, &result);
    return result;
}

template <class Function>
void CallInGuiThread(QObject* context, Function function) {
    if (QThread::currentThread() == context->thread()) {
        function();
        return;
    }
    QMetaObject::invokeMethod(context, std::move(function), Qt::BlockingQueuedConnection);
}

}  // namespace drovask
