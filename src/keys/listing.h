#pragma once

#include "platform/platform.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct RingListing
{
    bool listed = false; // false: the listing failed, and the lists were left exactly as they were
    // It failed for a reason the reports give: PGP could not be started, or another instance kept the listing lock.
    // The other ring would fail the same way.
    bool explained = false;
    QList<Report> reports; // what the user must be told, in order: a settings file not written, a store that failed
};

// Lists PGP's secret ring into the user list (each user's stored passphrase fetched when used) and its public ring into
// the recipient list: in keyLists() and in the settings file.
RingListing ListSecretRing();
RingListing ListPublicRing();
/**
 * While one lives, this process lists the key rings alone: two instances of Orvane would otherwise share
 * ~prkeys.bat and ~prkeys.txt. Taking it waits, with windows responsive, while another instance lists, but
 * only for patience(): an instance that hangs (stopped, or its PGP waiting on a question) must not freeze this
 * one. It may be nested, and a listing takes it itself.
 */
class ListingLock
{
public:
    ListingLock();
    ~ListingLock();
    ListingLock(const ListingLock&) = delete;
    ListingLock& operator=(const ListingLock&) = delete;
    bool isHeld() const { return m_held; }
    /** Why it is not held, for the user: another instance kept it, or its file cannot be used. */
    const std::optional<Report>& failure() const { return m_failure; }

    static std::chrono::milliseconds patience();
    /** Tests shorten the wait. */
    static void setPatience(std::chrono::milliseconds patience);

private:
    bool m_held = false;
    std::optional<Report> m_failure;
};

/** What the user is told when a listing failed and the lists were kept. */
QString listingFailedMessage();

struct KeyListing
{
    enum class Outcome
    {
        Keys, // user IDs in ids
        NoKeys, // the ring holds no keys
        CutShort, // the text ended before the end of the list
    };
    Outcome outcome = Outcome::CutShort;
    QStringList ids;
};

// Reads the user IDs (from character position 31) out of PGP's listing text.
KeyListing parseKeyListing(const QString& text);
