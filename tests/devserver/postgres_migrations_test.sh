#!/usr/bin/env bash
# Applies the Supabase migrations to a throw-away PostgreSQL server and checks row isolation,
# restocking, the single stock take-out of mark_sale_paid and the single put-back of cancel_sale
# and apply_sale_return (also under two concurrent calls).
# The server listens only on a unix socket inside its own temporary folder and is stopped on
# every exit path.
set -euo pipefail

MIGRATIONS_DIR=${1:?usage: postgres_migrations_test.sh <migrations dir> [nimbra-cloud-dev]}
CLOUD_DEV=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)
SQL_DIR="$HERE/postgres"

PG_BIN=""
for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ]; then PG_BIN=$dir; break; fi
done
if [ -z "$PG_BIN" ]; then
  echo "PostgreSQL server binaries not found under /usr/lib/postgresql (install the postgresql package)" >&2
  exit 1
fi
PSQL=$(command -v psql || true)
[ -n "$PSQL" ] || PSQL="$PG_BIN/psql"

# initdb and postgres refuse to run as root: use the postgres account then.
AS_SERVER=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id postgres >/dev/null 2>&1; then
    echo "running as root and no 'postgres' account exists to run the server" >&2
    exit 1
  fi
  if command -v runuser >/dev/null 2>&1; then
    AS_SERVER=(runuser -u postgres --)
  else
    AS_SERVER=(setpriv --reuid=postgres --regid=postgres --init-groups --)
  fi
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-pg-XXXXXX")
DATA="$WORK/data"
SOCK="$WORK/sock"
mkdir -p "$SOCK"
if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$WORK"; fi
PORT=$(( 20000 + RANDOM % 20000 ))
STARTED=0
WORKERS=()

cleanup() {
  local rc=$?
  if [ "$STARTED" -eq 1 ]; then
    "${AS_SERVER[@]}" "$PG_BIN/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ $rc -ne 0 ] && [ -f "$WORK/server.log" ]; then
    echo "---- server log ----" >&2
    tail -n 40 "$WORK/server.log" >&2 || true
  fi
  rm -rf "$WORK"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"${AS_SERVER[@]}" "$PG_BIN/initdb" -D "$DATA" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$WORK/initdb.log" 2>&1 ||
  { cat "$WORK/initdb.log" >&2; exit 1; }
# No TCP listener at all: the socket in our own folder is the only way in.
STARTED=1
"${AS_SERVER[@]}" "$PG_BIN/pg_ctl" -D "$DATA" -l "$WORK/server.log" -w -t 60 \
  -o "-c listen_addresses='' -k $SOCK -p $PORT -c fsync=off -c full_page_writes=off" start >/dev/null

psql_run() {
  PGOPTIONS="-c client_min_messages=warning" "$PSQL" -X -q -v ON_ERROR_STOP=1 -h "$SOCK" -p "$PORT" -U postgres -d "${DB:-postgres}" "$@"
}

psql_run -f "$SQL_DIR/auth_stub.sql"
for migration in $(ls "$MIGRATIONS_DIR"/*.sql | sort); do
  # Rows as an older schema made them, before the migration that upgrades it.
  if [ -f "$SQL_DIR/before_$(basename "$migration")" ]; then psql_run -f "$SQL_DIR/before_$(basename "$migration")"; fi
  echo "applying $(basename "$migration")"
  psql_run -f "$migration"
done
# Applying them a second time must not fail either (the same project migrated twice).
for migration in $(ls "$MIGRATIONS_DIR"/*.sql | sort); do
  psql_run -f "$migration"
done

psql_run -o /dev/null -f "$SQL_DIR/checks.sql" -f "$SQL_DIR/versions.sql"
echo "isolation, restock, single take-out, row versions and tombstones: ok"
psql_run -o /dev/null -f "$SQL_DIR/books_checks.sql"
echo "stock rule, hostile cases and grants (auth stub): ok"
psql_run -o /dev/null -f "$SQL_DIR/upgrade_checks.sql"
echo "upgrade of old-rule sales, returns and tombstones: ok"
psql_run -o /dev/null -f "$SQL_DIR/tax_classification_checks.sql"
echo "tax classification and NFC-e answer: upgrade, owner's writes, isolation: ok"
psql_run -o /dev/null -f "$SQL_DIR/customers_checks.sql"
echo "customers: row-level security, tombstones, the buyer of a sale and the older cloud's rows: ok"
psql_run -o /dev/null -f "$SQL_DIR/sale_payments_checks.sql"
echo "payments in parts: shape, settled sales, isolation and the older cloud's rows: ok"
psql_run -o /dev/null -f "$SQL_DIR/orders_checks.sql"
echo "orders, payments and events: row-level security, references, checks, append-only, older cloud: ok"

# The stock rule under random work from two computers of one account at once.
psql_run -o /dev/null -f "$SQL_DIR/stock_property.sql"
for seed in 0.11 0.77; do
  psql_run -o /dev/null -c "set role authenticated" \
    -c "select set_config('request.jwt.claims', '{\"sub\":\"0a0a0a0a-0000-4000-8000-000000000021\",\"role\":\"authenticated\"}', false)" \
    -c "call nimbra_test.stock_worker($seed, 150)" &
  WORKERS+=($!)
done
for worker in "${WORKERS[@]}"; do wait "$worker"; done
psql_run -o /dev/null -f "$SQL_DIR/stock_property_check.sql"
echo "stock rule under random concurrent work: ok"

# A second database set up as a hosted project is before its first migration: everything new
# in `public` granted to anon and authenticated. The migrations must take back all of it.
psql_run -c "create database hosted"
DB=hosted psql_run -f "$SQL_DIR/auth_stub.sql" -f "$SQL_DIR/supabase_defaults.sql"
for migration in $(ls "$MIGRATIONS_DIR"/*.sql | sort); do
  DB=hosted psql_run -f "$migration"
done
DB=hosted psql_run -o /dev/null -f "$SQL_DIR/books_checks.sql"
echo "stock rule, hostile cases and grants (default privileges of a hosted project): ok"

# Runs the same guarded call from two sessions at once: the first holds its transaction open,
# the second waits for the row lock and then finds the work done. Prints how many calls did it.
concurrent_calls() {
  psql_run -t -A -v hold=2 -v "call=$1" -f "$SQL_DIR/concurrent_call.sql" >"$WORK/first.out" &
  local first=$!
  sleep 0.5
  psql_run -t -A -v hold=0 -v "call=$1" -f "$SQL_DIR/concurrent_call.sql" >"$WORK/second.out" &
  local second=$!
  wait "$first"
  wait "$second"
  cat "$WORK/first.out" "$WORK/second.out" | grep -c '^t$' || true
}
mug_stock() {
  psql_run -t -A -c "select stock from public.products where id = '10000000-0000-4000-8000-000000000001'"
}

# Runs `setup`, then the call from two sessions at once: `want_true` of them answer true, and
# the mug's stock ends at `want_stock`.
expect_concurrent() {
  local name=$1 setup=$2 call=$3 want_true=$4 want_stock=$5
  psql_run -o /dev/null -f "$SQL_DIR/$setup"
  local answered stock
  answered=$(concurrent_calls "$call")
  stock=$(mug_stock)
  if [ "$answered" != "$want_true" ] || [ "$stock" != "$want_stock" ]; then
    echo "concurrent $name: $answered calls answered true (want $want_true), stock $stock (want $want_stock)" >&2
    exit 1
  fi
  echo "concurrent $name: ok"
}

# Two sessions mark the same sale at once: exactly one call marks it and the stock goes down once.
expect_concurrent mark_sale_paid concurrent_setup.sql \
  "public.mark_sale_paid('20000000-0000-4000-8000-000000000002', 'PIX')" 1 10

psql_run -o /dev/null -f "$SQL_DIR/sale_changes_checks.sql"
echo "cancellations, returns and their guards: ok"

psql_run -o /dev/null -f "$SQL_DIR/batched_settlement_checks.sql"
echo "sales settled in batches, return versions: ok"

# Two computers settle overlapping batches at once: both see both sales paid, the mug is
# taken out once (1 + 2 of 10).
expect_concurrent mark_sales_paid concurrent_batch_setup.sql \
  "(select count(*) = 2 from public.mark_sales_paid(array['20000000-0000-4000-8000-000000000006', '20000000-0000-4000-8000-000000000007']::uuid[]) where status = 'paid')" 2 7
psql_run -o /dev/null -c "update public.products set stock = 10 where id = '10000000-0000-4000-8000-000000000001'"

# Two computers cancel the same paid sale at once: exactly one call cancels it and the stock
# comes back once (8 after the sale of 2, 10 after the cancellation).
expect_concurrent cancel_sale concurrent_cancel_setup.sql \
  "public.cancel_sale('20000000-0000-4000-8000-000000000005', 'Cancelada nos dois computadores')" 1 10

# The SQL that `nimbra-cloud-dev publish --sql` writes for a hosted project fits the schema, and
# the launcher's release query then finds it as an anonymous caller.
if [ -n "$CLOUD_DEV" ]; then
  head -c 20000 /dev/urandom | base64 >"$WORK/script.py"
  "$CLOUD_DEV" publish --version 2.9.0 --file "$WORK/script.py" --chunks 4 --sql >"$WORK/release.sql"
  psql_run -o /dev/null -f "$WORK/release.sql"
  FOUND=$(psql_run -t -A -c "begin; set local role anon;
    select r.version || ':' || r.payload_chunk_count || ':' || (select count(*) from public.app_release_payload_chunks c where c.release_id = r.id)
      from public.app_releases r
     where channel = 'stable' and platform = 'windows-x64' and enabled = true
     order by published_at desc limit 1; commit;" | grep -v '^\(BEGIN\|COMMIT\|SET\)$')
  if [ "$FOUND" != "2.9.0:4:4" ]; then
    echo "published release not found as expected: '$FOUND'" >&2
    exit 1
  fi
  echo "publish --sql: ok"
fi
