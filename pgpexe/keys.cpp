#include "keys.h"

#include <cstdio>
#include <cstring>

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    if (part.size() > text.size())
        return false;
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < part.size() && lowerAscii(text[start + i]) == lowerAscii(part[i]))
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

bool isKeyIdText(std::string_view text)
{
    if (text.size() < 10 || text.size() > 42 || (text.substr(0, 2) != "0x" && text.substr(0, 2) != "0X"))
        return false;
    for (char c : text.substr(2)) {
        if (!std::strchr("0123456789abcdefABCDEF", c))
            return false;
    }
    return true;
}

bool matchesKeyId(gpgme_key_t key, std::string_view text)
{
    std::string_view wanted = text.substr(2);
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        std::string_view fingerprint = subkey->fpr ? subkey->fpr : "";
        if (fingerprint.size() >= wanted.size()
            && containsIgnoringCase(fingerprint.substr(fingerprint.size() - wanted.size()), wanted))
            return true;
    }
    return false;
}

bool hasUsableSubkey(gpgme_key_t key, KeyUse use)
{
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        if (subkey->revoked || subkey->expired || subkey->disabled || subkey->invalid)
            continue;
        if ((use == KeyUse::Sign && subkey->can_sign) || (use == KeyUse::Encrypt && subkey->can_encrypt))
            return true;
    }
    return false;
}

} // namespace

bool isUsable(gpgme_key_t key, KeyUse use)
{
    if (use == KeyUse::Any)
        return true;
    if (key->revoked || key->expired || key->disabled || key->invalid)
        return false;
    return hasUsableSubkey(key, use);
}

std::vector<Key> findKeys(const std::vector<Key>& keys, std::string_view userId, KeyUse use, bool allExact)
{
    std::vector<Key> found;
    if (userId.empty())
        return found;
    if (isKeyIdText(userId)) {
        for (const Key& key : keys) {
            if (isUsable(key.get(), use) && matchesKeyId(key.get(), userId))
                return {key};
        }
        return found;
    }
    for (const Key& key : keys) {
        if (!isUsable(key.get(), use))
            continue;
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (!uid->revoked && uid->uid && userId == uid->uid) {
                found.push_back(key);
                break;
            }
        }
        if (!found.empty() && !allExact)
            return found;
    }
    if (!found.empty())
        return found;
    for (const Key& key : keys) {
        if (!isUsable(key.get(), use))
            continue;
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (!uid->revoked && uid->uid && containsIgnoringCase(uid->uid, userId))
                return {key};
        }
    }
    return found;
}

std::vector<std::string> activeUserIds(gpgme_key_t key)
{
    std::vector<std::string> ids;
    for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
        if (!uid->revoked && uid->uid)
            ids.emplace_back(uid->uid);
    }
    return ids;
}

std::string primaryUserId(gpgme_key_t key)
{
    std::vector<std::string> ids = activeUserIds(key);
    if (!ids.empty())
        return ids.front();
    return key->uids && key->uids->uid ? key->uids->uid : "";
}

std::string shortKeyId(gpgme_key_t key)
{
    std::string fingerprint = key->subkeys && key->subkeys->fpr ? key->subkeys->fpr : "";
    if (fingerprint.size() > 8)
        fingerprint = fingerprint.substr(fingerprint.size() - 8);
    for (char& c : fingerprint) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return fingerprint;
}

std::string formatDate(std::time_t time)
{
    std::tm parts {};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d", &parts);
    return text;
}

bool isTrusted(gpgme_key_t key)
{
    for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
        if (!uid->revoked && uid->validity >= GPGME_VALIDITY_MARGINAL)
            return true;
    }
    return false;
}

std::vector<std::string> listingLines(gpgme_key_t key, bool secret)
{
    std::vector<std::string> lines;
    std::vector<std::string> ids = activeUserIds(key);
    if (ids.empty() || !key->subkeys)
        return lines;
    char head[64];
    std::snprintf(head, sizeof head, "%s  %4u/%s %s ", secret ? "sec" : "pub", key->subkeys->length,
                  shortKeyId(key).c_str(), formatDate(static_cast<std::time_t>(key->subkeys->timestamp)).c_str());
    lines.push_back(head + ids.front());
    for (std::size_t i = 1; i < ids.size(); ++i)
        lines.push_back(std::string(30, ' ') + ids[i]);
    return lines;
}

std::vector<std::string> describeKey(gpgme_key_t key)
{
    std::vector<std::string> lines;
    std::vector<std::string> ids = activeUserIds(key);
    lines.push_back("Key for user ID: " + primaryUserId(key));
    for (std::size_t i = 1; i < ids.size(); ++i)
        lines.push_back("                 " + ids[i]);
    if (key->subkeys) {
        lines.push_back(std::to_string(key->subkeys->length) + "-bit key, key ID " + shortKeyId(key) + ", created "
                        + formatDate(static_cast<std::time_t>(key->subkeys->timestamp)));
    }
    return lines;
}
