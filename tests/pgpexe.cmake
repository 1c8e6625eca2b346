# tests: pgpexe
orvane_add_test(tst_pgpexe NO_CORE
    SOURCES tst_pgpexe.cpp pgpexe/ptysession.cpp pgpexe/ptysession.h testkey.h)
add_dependencies(tst_pgpexe orvane-pgp)
