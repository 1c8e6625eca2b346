#pragma once

#include "fakeplatform.h"
#include "forms/orvane.h"
#include "pgp/state.h"

#include <QTest>

// The main window as each case of a window test meets it: a fresh state, a platform whose message boxes the
// test reads, and the window shown and active. closeMainWindow undoes it.
inline void showMainWindow(FakePlatform*& platform, frmOrvane*& window)
{
    resetState();
    platform = new FakePlatform;
    window = new frmOrvane;
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

inline void closeMainWindow(FakePlatform*& platform, frmOrvane*& window)
{
    delete window;
    window = nullptr;
    delete platform;
    platform = nullptr;
}
