#pragma once

#include "session.h"

int signOrEncrypt(Session& session); // -sta, -es and their w forms
int decrypt(Session& session); // no command letter: decrypt and verify, or check a detached signature
