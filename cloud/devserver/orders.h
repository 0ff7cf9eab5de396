// Production orders, their payments and events in the stand-in, with the rules of the
// migration 20261218150000_orders: codes, amounts and lengths checked; a payment or an event
// belongs to an order of the caller's account, an order names only the caller's customers.
#pragma once

#include <map>
#include <string>

#include "cloud/devserver/rest.h"
#include "cloud/devserver/schema.h"
#include "cloud/devserver/sqlite_db.h"

namespace nimbra::devserver {

// The tables, the triggers that number their rows and touch an order when a payment or an
// event is added; an older data folder gains them with its rows kept.
void add_orders(Database& db);

// The migration's check constraints on the values of a written row (all columns of an insert,
// the sent ones of an update). Throws ApiError 23514.
void check_order_values(const Table& table, const std::map<std::string, SqlValue>& row);

// The WITH CHECK part of the row rules beyond user_id: the order of a payment or event, and
// the customer of an order, are the caller's.
bool order_references_allowed(Database& db, const Table& table, const std::map<std::string, SqlValue>& row,
                              const Caller& caller);

}  // namespace nimbra::devserver
