#pragma once

#include "session.h"

int keyAdd(Session& session); // -ka
int keyRemove(Session& session); // -kr
int keyExtract(Session& session); // -kx
int keyGenerate(Session& session); // -kg
int keySign(Session& session); // -ks: certify a key with the user's own
int keyView(Session& session); // -kv
