#pragma once

#include "platform/platform.h"

#include <functional>
#include <optional>

// Finds the request's passphrase (stored, or asked for in the prompt) and then processes the request, returning
// what the request has to tell the user. The passphrase is wiped when the request ends.
std::optional<Report> ObtainPassphrase();

/**
 * What asks the person for a request's passphrase: it leaves the answer in CurrentPassphrase and returns
 * true, or returns false when the program was ended in it. The forms register their prompt window; without
 * one, nobody can answer and the request is dropped.
 */
using PassphrasePrompt = std::function<bool()>;
void setPassphrasePrompt(PassphrasePrompt prompt);
