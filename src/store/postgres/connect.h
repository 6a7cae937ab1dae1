// Opens a libpq connection to a store's server: the settings the backend adds to the URI's own
// (a connect timeout, its application name, an empty search_path, TCP keepalives and a user
// timeout where libpq was told none), the answer timeout set for it, and the Error for a connection
// that could not be made (postgres_errors.h). The one place the backend makes connections; the
// caller owns the connection it gets.
#pragma once

#include <string>

#include "store/error.h"
#include "store/postgres/answer_wait.h"

typedef struct pg_conn PGconn;

namespace store {

// Names are looked up in pg_catalog alone: a role that may create functions or operators in
// another schema (public, by default before PostgreSQL 15) cannot put one in the way of ours,
// which run as whoever runs us. Every name is schema-qualified as well; the empty path is for
// what a qualification may have missed. Set for the session on connect, and for each transaction
// again, since a pooler in transaction mode runs the transaction on a session that another client
// may have set.
#define EMPTY_SEARCH_PATH(local) "SELECT pg_catalog.set_config('search_path', '', " local ")"

// Connects to `uri`, named `shown` in messages; *out is the open connection, or null on failure,
// and *answer_timeout what ANSWER_TIMEOUT_SETTING says for it (the default when unset).
Error Connect(const std::string& uri, const std::string& shown, PGconn** out,
              AnswerTimeout* answer_timeout);

// The same in steps, for connections made without waiting on each (read_group.h):
// StartConnect begins a connection to `uri` with Connect's settings, to the host and port of
// `same_server` (an open connection) alone whatever else the URI names; null when libpq could not
// even start. Once PQconnectPoll has made it, PrepareConnection sets up what Connect does on its
// side, and kSessionSetup is the statement Connect sends first, whose answer ReadAnswerTimeout
// reads (false when the setting's text is no answer timeout).
PGconn* StartConnect(const std::string& uri, PGconn* same_server);
void PrepareConnection(PGconn* conn);
extern const char* const kSessionSetup;
bool ReadAnswerTimeout(const PGresult* answer, AnswerTimeout* timeout);

}  // namespace store
