#pragma once

// Makes every end that can still run code an orderly one, so that no plaintext work file outlives it:
// SIGTERM, SIGHUP, SIGINT and SIGQUIT reach the event loop through a self-pipe and end the program as Exit
// does; when Qt gives up on a lost display connection with exit(), the end-of-program hooks run on the way out.
// Call once, after the application object exists.
void installOrderlyEnds();
