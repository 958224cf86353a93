#pragma once
// The libpq functions the database session calls. On Linux they come from libpq.so.5, opened the
// first time a server is needed: a station without a database loads none of it, nor the TLS,
// Kerberos and LDAP libraries it brings (some 5 MB, and 22 libraries at every start). On Windows
// they are the static library's own.
#include <libpq-fe.h>
#include <QString>

// One list of them, for the table and for each system's way of filling it.
#define QORV_LIBPQ_FUNCTIONS(F)                                                                        \
    F(PQclear) F(PQcmdTuples) F(PQconnectPoll) F(PQconnectStartParams) F(PQconnectdbParams)            \
    F(PQconninfoFree) F(PQconninfoParse) F(PQconsumeInput) F(PQerrorMessage) F(PQexec) F(PQexecParams) \
    F(PQfinish) F(PQflush) F(PQfreemem) F(PQgetCopyData) F(PQgetResult) F(PQgetvalue) F(PQisBusy)      \
    F(PQntuples) F(PQresultErrorField) F(PQresultStatus) F(PQsendQueryParams) F(PQsetnonblocking)       \
    F(PQsocket) F(PQstatus)

namespace Database {

struct Libpq {
#define QORV_LIBPQ_POINTER(name) decltype(&::name) name = nullptr; // NOLINT(bugprone-macro-parentheses): a declaration
    QORV_LIBPQ_FUNCTIONS(QORV_LIBPQ_POINTER)
#undef QORV_LIBPQ_POINTER
    QString problem; // why it cannot be used, with what to do; empty when every function is there
};

// Finds the functions (DatabaseSystem_*.cpp); called once for the process.
Libpq LoadLibpq();

} // namespace Database
