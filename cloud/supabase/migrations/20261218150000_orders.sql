-- Production orders ("pedidos") of each account, with their deposits and refunds
-- (order_payments) and their status history (order_events), so the counter that takes an
-- order and the production computer that moves it see the same order. An account reads and
-- writes only its own rows; a payment or an event belongs to an order of the same account,
-- and an order names only a customer of its own account. Payments and events are never
-- changed or deleted by a client (append-only); orders are never deleted by a client.
-- A new payment or event touches its order, so the order's row_version moves and a reader
-- that downloads orders "changed since" finds it with its new children.
-- Moments the program took (ordered_at, due_at, status_at, received_at, at) are the local
-- date-time text of the computer; created_at and updated_at are the service's.

create table if not exists public.orders (
  id                uuid primary key,
  user_id           uuid not null default auth.uid() references auth.users (id) on delete cascade,
  number            text not null,
  ordered_at        timestamp not null,
  due_at            timestamp not null,
  status            text not null default 'aguardando_arte',
  status_at         timestamp not null,
  customer_id       uuid references public.customers (id) on delete set null,
  customer_name     text not null,
  customer_phone    text not null default '',
  customer_document text not null default '',
  notes             text not null default '',
  items_json        text not null default '[]',
  subtotal          numeric(12, 2) not null default 0,
  discount          numeric(12, 2) not null default 0,
  total             numeric(12, 2) not null default 0,
  paid              numeric(12, 2) not null default 0,
  operator_name     text not null default '',
  created_at        timestamptz not null default now(),
  updated_at        timestamptz not null default now(),
  row_version       bigint not null default 0,
  constraint orders_status_check
    check (status in ('aguardando_arte', 'em_producao', 'pronto', 'entregue', 'cancelado')),
  constraint orders_amounts_check
    check (subtotal >= 0 and discount >= 0 and discount <= subtotal and total = subtotal - discount),
  constraint orders_lengths_check
    check (char_length(btrim(number)) between 1 and 40 and char_length(btrim(customer_name)) between 1 and 200
           and char_length(customer_phone) <= 40 and char_length(customer_document) <= 20
           and char_length(notes) <= 2000 and char_length(items_json) <= 200000
           and char_length(operator_name) <= 120)
);
create index if not exists orders_user_version_idx on public.orders (user_id, row_version);
create index if not exists orders_customer_idx on public.orders (customer_id) where customer_id is not null;

create table if not exists public.order_payments (
  id            uuid primary key,
  user_id       uuid not null default auth.uid() references auth.users (id) on delete cascade,
  order_id      uuid not null references public.orders (id) on delete cascade,
  received_at   timestamp not null,
  kind          text not null,
  method        text not null,
  amount        numeric(12, 2) not null,
  operator_name text not null default '',
  created_at    timestamptz not null default now(),
  row_version   bigint not null default 0,
  constraint order_payments_kind_check check (kind in ('sinal', 'estorno')),
  constraint order_payments_amount_check check (amount > 0),
  constraint order_payments_lengths_check
    check (char_length(btrim(method)) between 1 and 60 and char_length(operator_name) <= 120)
);
create index if not exists order_payments_order_idx on public.order_payments (order_id);
create index if not exists order_payments_user_version_idx on public.order_payments (user_id, row_version);

create table if not exists public.order_events (
  id            uuid primary key,
  user_id       uuid not null default auth.uid() references auth.users (id) on delete cascade,
  order_id      uuid not null references public.orders (id) on delete cascade,
  at            timestamp not null,
  from_status   text,
  to_status     text not null,
  operator_name text not null default '',
  note          text not null default '',
  created_at    timestamptz not null default now(),
  row_version   bigint not null default 0,
  constraint order_events_status_check
    check (to_status in ('aguardando_arte', 'em_producao', 'pronto', 'entregue', 'cancelado')
           and (from_status is null
                or from_status in ('aguardando_arte', 'em_producao', 'pronto', 'entregue', 'cancelado'))),
  constraint order_events_lengths_check check (char_length(operator_name) <= 120 and char_length(note) <= 500)
);
create index if not exists order_events_order_idx on public.order_events (order_id);
create index if not exists order_events_user_version_idx on public.order_events (user_id, row_version);

-- created_at is the service's: set once (orders, payments, events).
create or replace function public.set_order_created_at()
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

-- A new payment or event moves its order's row_version (the order's own account only).
create or replace function public.touch_order_of_child()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  update public.orders set updated_at = now() where id = new.order_id and user_id = new.user_id;
  return new;
end;
$$;

drop trigger if exists orders_lock_account on public.orders;
create trigger orders_lock_account before insert or update or delete on public.orders
  for each statement execute function public.lock_account_first();
drop trigger if exists orders_updated_at on public.orders;
create trigger orders_updated_at before update on public.orders
  for each row execute function public.touch_updated_at();
drop trigger if exists orders_created_at on public.orders;
create trigger orders_created_at before insert or update on public.orders
  for each row execute function public.set_order_created_at();
drop trigger if exists orders_row_version on public.orders;
create trigger orders_row_version before insert or update on public.orders
  for each row execute function public.set_row_version();

-- The same triggers on payments and events.
do $$
declare
  t text;
begin
  foreach t in array array['order_payments', 'order_events'] loop
    execute format('drop trigger if exists %1$s_lock_account on public.%1$I', t);
    execute format('create trigger %1$s_lock_account before insert or update or delete on public.%1$I
                      for each statement execute function public.lock_account_first()', t);
    execute format('drop trigger if exists %1$s_created_at on public.%1$I', t);
    execute format('create trigger %1$s_created_at before insert or update on public.%1$I
                      for each row execute function public.set_order_created_at()', t);
    execute format('drop trigger if exists %1$s_row_version on public.%1$I', t);
    execute format('create trigger %1$s_row_version before insert or update on public.%1$I
                      for each row execute function public.set_row_version()', t);
    execute format('drop trigger if exists %1$s_touch_order on public.%1$I', t);
    execute format('create trigger %1$s_touch_order after insert on public.%1$I
                      for each row execute function public.touch_order_of_child()', t);
  end loop;
end;
$$;

-- ------------------------------------------------------------------ row-level security
alter table public.orders enable row level security;
drop policy if exists orders_own on public.orders;
create policy orders_own on public.orders
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid())
              and (customer_id is null
                   or exists (select 1 from public.customers c
                               where c.id = orders.customer_id and c.user_id = (select auth.uid()))));

alter table public.order_payments enable row level security;
drop policy if exists order_payments_own on public.order_payments;
create policy order_payments_own on public.order_payments
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid())
              and exists (select 1 from public.orders o
                           where o.id = order_payments.order_id and o.user_id = (select auth.uid())));

alter table public.order_events enable row level security;
drop policy if exists order_events_own on public.order_events;
create policy order_events_own on public.order_events
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid())
              and exists (select 1 from public.orders o
                           where o.id = order_events.order_id and o.user_id = (select auth.uid())));

-- ------------------------------------------------------------------ grants
-- As the earlier migrations: everything taken back from the client roles, then only what the
-- program needs given. Payments and events are only added; orders are never deleted.
revoke all on table public.orders, public.order_payments, public.order_events from public, anon, authenticated;
grant select, insert, update on table public.orders to authenticated;
grant select, insert on table public.order_payments, public.order_events to authenticated;
revoke all on function public.set_order_created_at(), public.touch_order_of_child() from public, anon, authenticated;
