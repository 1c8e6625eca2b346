# tests: runner
