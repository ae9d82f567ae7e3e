#pragma once

#include <QString>
#include <QTest>

// Reads a variable that tests/peers/*.sh export into `out`. When the peer is missing the test is
// skipped, unless scripts/test runs it (TESMOR_REQUIRE_PEERS=1): then it fails, so a broken peer
// script can never pass as "skipped". Use inside a QTest test function.
#define TESMOR_REQUIRE_PEER(variable, out)                                                                   \
    const QString out = qEnvironmentVariable(variable);                                                      \
    if (out.isEmpty()) {                                                                                     \
        if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))                                            \
            QFAIL("peer variable " variable " is not set: run the tests through scripts/test");              \
        QSKIP("peer variable " variable " is not set");                                                      \
    }
