#pragma once

// Finds the request's passphrase (stored, or asked for in the prompt) and then processes the request.
void ObtainPassphrase();
