-- Incremental exchange. Every insert or update of a product, sale or sale line takes the
-- next number of one ever-increasing sequence (row_version), and a deleted product leaves a
-- tombstone with its own number, so a client asks only for what changed since the last
-- number it saw: row_version=gt.<n>&order=row_version. Rows made before this migration get
-- their numbers here. Clients that do not know the column keep working: they never send it,
-- and a value they send is replaced.

create sequence if not exists public.row_version_seq as bigint;

alter table public.products add column if not exists row_version bigint;
alter table public.sales add column if not exists row_version bigint;
alter table public.sale_items add column if not exists row_version bigint;

update public.products set row_version = nextval('public.row_version_seq') where row_version is null;
update public.sales set row_version = nextval('public.row_version_seq') where row_version is null;
update public.sale_items set row_version = nextval('public.row_version_seq') where row_version is null;

-- The trigger below sets the real number; the default only satisfies "not null" before it.
alter table public.products alter column row_version set default 0;
alter table public.sales alter column row_version set default 0;
alter table public.sale_items alter column row_version set default 0;
alter table public.products alter column row_version set not null;
alter table public.sales alter column row_version set not null;
alter table public.sale_items alter column row_version set not null;

create index if not exists products_user_version_idx on public.products (user_id, row_version);
create index if not exists sales_user_version_idx on public.sales (user_id, row_version);
create index if not exists sale_items_version_idx on public.sale_items (row_version);

create table if not exists public.product_tombstones (
  id          uuid primary key,
  user_id     uuid not null references auth.users (id) on delete cascade,
  row_version bigint not null,
  deleted_at  timestamptz not null default now()
);
create index if not exists product_tombstones_user_version_idx on public.product_tombstones (user_id, row_version);

-- The next number for one account's row. The account's numbers are handed out one
-- transaction at a time (the lock lasts until commit), so they become visible in the order
-- given: a reader that has seen number n never later finds a smaller one of that account.
create or replace function public.next_row_version(p_user uuid)
returns bigint
language plpgsql
set search_path = ''
as $$
begin
  perform pg_advisory_xact_lock(hashtextextended('nimbra_row_version:' || coalesce(p_user::text, ''), 0));
  return nextval('public.row_version_seq');
end;
$$;

-- Trigger functions run as their owner: clients get no right on the sequence or the
-- tombstones beyond reading their own.
create or replace function public.set_row_version()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_user uuid;
begin
  if tg_table_name = 'sale_items' then
    select s.user_id into v_user from public.sales s where s.id = new.sale_id;
  else
    v_user := new.user_id;
  end if;
  new.row_version := public.next_row_version(v_user);
  return new;
end;
$$;

create or replace function public.record_product_tombstone()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  insert into public.product_tombstones (id, user_id, row_version, deleted_at)
  values (old.id, old.user_id, public.next_row_version(old.user_id), now())
  on conflict (id) do update
    set user_id = excluded.user_id, row_version = excluded.row_version, deleted_at = excluded.deleted_at;
  return old;
end;
$$;

-- A product created again under the same id is no longer deleted.
create or replace function public.clear_product_tombstone()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  delete from public.product_tombstones where id = new.id;
  return new;
end;
$$;

drop trigger if exists products_row_version on public.products;
create trigger products_row_version before insert or update on public.products
  for each row execute function public.set_row_version();
drop trigger if exists sales_row_version on public.sales;
create trigger sales_row_version before insert or update on public.sales
  for each row execute function public.set_row_version();
drop trigger if exists sale_items_row_version on public.sale_items;
create trigger sale_items_row_version before insert or update on public.sale_items
  for each row execute function public.set_row_version();
drop trigger if exists products_tombstone on public.products;
create trigger products_tombstone after delete on public.products
  for each row execute function public.record_product_tombstone();
drop trigger if exists products_revive on public.products;
create trigger products_revive after insert on public.products
  for each row execute function public.clear_product_tombstone();

alter table public.product_tombstones enable row level security;
drop policy if exists product_tombstones_read_own on public.product_tombstones;
create policy product_tombstones_read_own on public.product_tombstones
  for select to authenticated
  using (user_id = (select auth.uid()));

revoke all on public.product_tombstones from anon, authenticated;
grant select on public.product_tombstones to authenticated;
revoke all on sequence public.row_version_seq from public, anon, authenticated;
revoke all on function public.next_row_version(uuid) from public, anon, authenticated;
revoke all on function public.set_row_version() from public, anon, authenticated;
revoke all on function public.record_product_tombstone() from public, anon, authenticated;
revoke all on function public.clear_product_tombstone() from public, anon, authenticated;
