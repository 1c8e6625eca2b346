# tests: pgpexe
