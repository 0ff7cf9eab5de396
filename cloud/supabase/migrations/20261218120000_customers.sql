-- Customers of each account, mirrored like the products (row versions, tombstones per
-- account), and the buyer a sale names ("CPF/CNPJ na nota"). An account reads, writes,
-- deletes and takes over only its own customers: every statement meets row-level security,
-- and a customer id held by another account is never reachable (an upsert on it fails).
-- Documents are stored without punctuation, letters in upper case: a CPF of 11 digits or a
-- CNPJ of 12 characters 0-9/A-Z and 2 check digits (the program checks the digits).

create table if not exists public.customers (
  id          uuid primary key,
  user_id     uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name        text not null,
  document    text not null default '',
  phone       text not null default '',
  email       text not null default '',
  address     text not null default '',
  notes       text not null default '',
  created_at  timestamptz not null default now(),
  updated_at  timestamptz not null default now(),
  row_version bigint not null default 0,
  constraint customers_name_check check (char_length(btrim(name)) between 1 and 200),
  constraint customers_document_check
    check (document = '' or document ~ '^[0-9]{11}$' or document ~ '^[0-9A-Z]{12}[0-9]{2}$'),
  constraint customers_lengths_check
    check (char_length(phone) <= 40 and char_length(email) <= 200 and char_length(address) <= 400
           and char_length(notes) <= 2000)
);
create index if not exists customers_user_version_idx on public.customers (user_id, row_version);

create table if not exists public.customer_tombstones (
  id          uuid not null,
  user_id     uuid not null references auth.users (id) on delete cascade,
  row_version bigint not null,
  deleted_at  timestamptz not null default now(),
  primary key (id, user_id)
);
create index if not exists customer_tombstones_user_version_idx on public.customer_tombstones (user_id, row_version);

-- created_at is the service's: set once.
create or replace function public.set_customer_created_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    new.created_at := now();
  else
    new.created_at := old.created_at;
  end if;
  return new;
end;
$$;

create or replace function public.record_customer_tombstone()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  insert into public.customer_tombstones (id, user_id, row_version, deleted_at)
  values (old.id, old.user_id, public.next_row_version(old.user_id), now())
  on conflict (id, user_id) do update
    set row_version = excluded.row_version, deleted_at = excluded.deleted_at;
  return old;
end;
$$;

-- A customer created again under the same id is no longer deleted (for its own account only).
create or replace function public.clear_customer_tombstone()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  delete from public.customer_tombstones where id = new.id and user_id = new.user_id;
  return new;
end;
$$;

drop trigger if exists customers_lock_account on public.customers;
create trigger customers_lock_account before insert or update or delete on public.customers
  for each statement execute function public.lock_account_first();
drop trigger if exists customers_updated_at on public.customers;
create trigger customers_updated_at before update on public.customers
  for each row execute function public.touch_updated_at();
drop trigger if exists customers_created_at on public.customers;
create trigger customers_created_at before insert or update on public.customers
  for each row execute function public.set_customer_created_at();
drop trigger if exists customers_row_version on public.customers;
create trigger customers_row_version before insert or update on public.customers
  for each row execute function public.set_row_version();
drop trigger if exists customers_tombstone on public.customers;
create trigger customers_tombstone after delete on public.customers
  for each row execute function public.record_customer_tombstone();
drop trigger if exists customers_revive on public.customers;
create trigger customers_revive after insert on public.customers
  for each row execute function public.clear_customer_tombstone();

alter table public.customers enable row level security;
drop policy if exists customers_own on public.customers;
create policy customers_own on public.customers
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

alter table public.customer_tombstones enable row level security;
drop policy if exists customer_tombstones_read_own on public.customer_tombstones;
create policy customer_tombstones_read_own on public.customer_tombstones
  for select to authenticated
  using (user_id = (select auth.uid()));

-- ------------------------------------------------------------------ the buyer of a sale
alter table public.sales add column if not exists buyer_document text not null default '';
alter table public.sales add column if not exists buyer_name text not null default '';
alter table public.sales drop constraint if exists sales_buyer_check;
alter table public.sales add constraint sales_buyer_check
  check ((buyer_document = '' or buyer_document ~ '^[0-9]{11}$' or buyer_document ~ '^[0-9A-Z]{12}[0-9]{2}$')
         and char_length(buyer_name) <= 200);

-- The buyer of a settled sale is part of its books: a client's write leaves it as it was.
create or replace function public.keep_sale_buyer()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if public.is_client_write() and old.status <> 'pending' then
    new.buyer_document := old.buyer_document;
    new.buyer_name := old.buyer_name;
  end if;
  return new;
end;
$$;
drop trigger if exists sales_keep_buyer on public.sales;
create trigger sales_keep_buyer before update on public.sales
  for each row execute function public.keep_sale_buyer();

-- ------------------------------------------------------------------ grants
-- As the earlier migrations: everything taken back from the client roles, then only what the
-- program needs given.
revoke all on table public.customers, public.customer_tombstones from public, anon, authenticated;
grant select, insert, update, delete on table public.customers to authenticated;
grant select on table public.customer_tombstones to authenticated;
revoke all on function
  public.set_customer_created_at(), public.record_customer_tombstone(), public.clear_customer_tombstone(),
  public.keep_sale_buyer()
  from public, anon, authenticated;
