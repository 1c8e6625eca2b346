#include "platform/desktop/credentialstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString ServiceName = u"Orvane"_s;
constexpr int JobTimeoutMs = 5000;

constexpr int BusTimeoutMs = 3000;

// After a store left a job unanswered, it is taken as unreachable for a while, so that a list of many users
// does not wait for every one of them.
constexpr qint64 SilentStorePauseMs = 30000;
QElapsedTimer g_lastSilence;

QDBusMessage askBus(const QDBusConnection& bus, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                          u"org.freedesktop.DBus"_s, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, BusTimeoutMs);
}

// Without a store on the session bus, QtKeychain fails every job and then reads say "entry not found", which
// must not pass for a store that holds no entry: a store counts only when its service is on the bus.
bool storeOnBus(QString* errorMessage)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *errorMessage = u"No D-Bus session bus: "_s + bus.lastError().message();
        return false;
    }
    const QDBusMessage activatable = askBus(bus, u"ListActivatableNames"_s);
    if (activatable.type() != QDBusMessage::ReplyMessage) {
        *errorMessage = u"The D-Bus session bus does not answer: "_s + activatable.errorMessage();
        return false;
    }
    const QStringList startable = activatable.arguments().value(0).toStringList();
    const QStringList services = {u"org.freedesktop.secrets"_s, u"org.kde.kwalletd5"_s, u"org.kde.kwalletd6"_s};
    for (const QString& service : services) {
        if (startable.contains(service))
            return true;
        const QDBusMessage owned = askBus(bus, u"NameHasOwner"_s, {service});
        if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
            return true;
    }
    *errorMessage = u"No secret service on the D-Bus session bus."_s;
    return false;
}

struct JobResult
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString secret;
};

// A job that changes the store is waited for until the store answers: given up early, it may still be done
// later, and what the user was told would be false. A read has nothing to undo, so it may give up.
JobResult runJob(QKeychain::Job* job, bool changesStore)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    JobResult result;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&result, &loop](QKeychain::Job* done) {
        result.finished = true;
        result.error = done->error();
        result.errorString = done->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done); read && done->error() == QKeychain::NoError) {
            result.secret = read->textData();
            // The job keeps the secret's bytes until it is deleted, which does not wipe them. The copy it hands out
            // shares that buffer: overwriting it through the copy wipes the job's own.
            const QByteArray bytes = read->binaryData();
            if (!bytes.isEmpty())
                explicit_bzero(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
        }
        loop.quit();
    });
    if (!changesStore)
        QTimer::singleShot(JobTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!result.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

CredentialResult run(QKeychain::Job* job, bool notFoundIsAnswer, bool changesStore)
{
    CredentialResult result;
    if (g_lastSilence.isValid() && g_lastSilence.elapsed() < SilentStorePauseMs) {
        delete job;
        result.errorMessage = u"The secret store did not answer a moment ago."_s;
        return result;
    }
    if (!storeOnBus(&result.errorMessage)) {
        delete job;
        result.noStore = true;
        return result;
    }
    const JobResult done = runJob(job, changesStore);
    if (!done.finished) {
        g_lastSilence.start();
        result.errorMessage = u"The secret store did not answer in time."_s;
    } else if (done.error == QKeychain::NoError) {
        result.outcome = CredentialOutcome::Done;
        result.secret = done.secret;
    } else if (done.error == QKeychain::EntryNotFound && notFoundIsAnswer) {
        result.outcome = CredentialOutcome::NotFound;
    } else {
        result.errorMessage = done.errorString;
    }
    return result;
}

} // namespace

CredentialResult readCredential(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(ServiceName);
    job->setKey(key);
    return run(job, true, false);
}

CredentialResult writeCredential(const QString& key, const QString& secret)
{
    auto* job = new QKeychain::WritePasswordJob(ServiceName);
    job->setKey(key);
    job->setTextData(secret);
    return run(job, false, true);
}

CredentialResult removeCredential(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(ServiceName);
    job->setKey(key);
    return run(job, true, true);
}

void forgetStoreSilence()
{
    g_lastSilence.invalidate();
}
