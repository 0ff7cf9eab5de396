-- Products, sales and sale lines mirrored by the point-of-sale program, one set per user.
-- Ids are UUIDs chosen by the program; amounts are exact numerics; stock is whole units.

create table if not exists public.products (
  id          uuid primary key default gen_random_uuid(),
  user_id     uuid not null default auth.uid() references auth.users (id) on delete cascade,
  code        text,
  name        text not null,
  price       numeric(14, 2) not null default 0,
  sale_unit   text not null default 'unit',
  stock       integer not null default 0,
  track_stock boolean not null default false,
  active      boolean not null default true,
  created_at  timestamptz not null default now(),
  updated_at  timestamptz not null default now()
);
create index if not exists products_user_name_idx on public.products (user_id, name);

-- created_at is the moment of the sale on the shop's clock, kept as the program sends it
-- (local date and time, no zone).
create table if not exists public.sales (
  id             uuid primary key default gen_random_uuid(),
  user_id        uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at     timestamp not null default localtimestamp(0),
  subtotal       numeric(14, 2) not null default 0,
  discount       numeric(14, 2) not null default 0,
  total          numeric(14, 2) not null default 0,
  paid_amount    numeric(14, 2) not null default 0,
  change_amount  numeric(14, 2) not null default 0,
  payment_method text,
  status         text not null default 'pending',
  fiscal_status  text default 'LOCAL',
  access_key     text,
  protocol       text,
  updated_at     timestamptz not null default now(),
  constraint sales_status_check check (status in ('pending', 'paid'))
);
create index if not exists sales_user_created_idx on public.sales (user_id, created_at);

-- No foreign key on product_id: a line keeps naming a product deleted later, and lines may
-- arrive before their product does.
create table if not exists public.sale_items (
  id               uuid primary key default gen_random_uuid(),
  sale_id          uuid not null references public.sales (id) on delete cascade,
  product_id       uuid,
  product_code     text,
  product_name     text not null default '',
  quantity         numeric(14, 2) not null default 0,
  unit_price       numeric(14, 2) not null default 0,
  subtotal         numeric(14, 2) not null default 0,
  unit_type        text not null default 'unit',
  measurement_note text not null default '',
  created_at       timestamptz not null default now()
);
create index if not exists sale_items_sale_idx on public.sale_items (sale_id);

-- Every stock change made by the two functions below, for auditing.
create table if not exists public.stock_movements (
  id         bigint generated always as identity primary key,
  user_id    uuid not null references auth.users (id) on delete cascade,
  product_id uuid not null,
  quantity   integer not null,
  kind       text not null check (kind in ('restock', 'sale')),
  note       text,
  sale_id    uuid,
  created_at timestamptz not null default now()
);
create index if not exists stock_movements_user_idx on public.stock_movements (user_id, created_at);

-- Service-set columns: updated_at on every change; created_at of products and sale lines once.
create or replace function public.touch_updated_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end;
$$;

create or replace function public.set_product_created_at()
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

-- A paid sale stays paid: its stock has been taken out, and going back to pending would let
-- a later mark_sale_paid take it out twice.
create or replace function public.keep_sale_paid()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if old.status = 'paid' then
    new.status := 'paid';
  end if;
  return new;
end;
$$;

create or replace function public.set_sale_item_created_at()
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

drop trigger if exists products_touch on public.products;
create trigger products_touch before insert or update on public.products
  for each row execute function public.touch_updated_at();
drop trigger if exists products_created_at on public.products;
create trigger products_created_at before insert or update on public.products
  for each row execute function public.set_product_created_at();
drop trigger if exists sales_touch on public.sales;
create trigger sales_touch before insert or update on public.sales
  for each row execute function public.touch_updated_at();
drop trigger if exists sales_keep_paid on public.sales;
create trigger sales_keep_paid before update on public.sales
  for each row execute function public.keep_sale_paid();
drop trigger if exists sale_items_created_at on public.sale_items;
create trigger sale_items_created_at before insert or update on public.sale_items
  for each row execute function public.set_sale_item_created_at();

-- Row-level security: each user sees and changes only their own rows; lines follow their sale.
alter table public.products enable row level security;
alter table public.sales enable row level security;
alter table public.sale_items enable row level security;
alter table public.stock_movements enable row level security;

drop policy if exists products_own on public.products;
create policy products_own on public.products
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

drop policy if exists sales_own on public.sales;
create policy sales_own on public.sales
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

drop policy if exists sale_items_own on public.sale_items;
create policy sale_items_own on public.sale_items
  for all to authenticated
  using (exists (select 1 from public.sales s where s.id = sale_items.sale_id and s.user_id = (select auth.uid())))
  with check (exists (select 1 from public.sales s where s.id = sale_items.sale_id and s.user_id = (select auth.uid())));

drop policy if exists stock_movements_read_own on public.stock_movements;
create policy stock_movements_read_own on public.stock_movements
  for select to authenticated
  using (user_id = (select auth.uid()));
-- Written by the functions below, which run with the caller's rights.
drop policy if exists stock_movements_add_own on public.stock_movements;
create policy stock_movements_add_own on public.stock_movements
  for insert to authenticated
  with check (user_id = (select auth.uid()));

revoke all on public.products, public.sales, public.sale_items, public.stock_movements from anon, authenticated;
grant select, insert, update, delete on public.products, public.sales, public.sale_items to authenticated;
grant select, insert on public.stock_movements to authenticated;

-- Adds p_quantity (> 0) to the stock of one of the caller's products; returns the new stock.
create or replace function public.restock_product(p_product_id uuid, p_quantity integer, p_note text default null)
returns integer
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_user  uuid := auth.uid();
  v_stock integer;
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  if p_quantity is null or p_quantity <= 0 then
    raise exception 'Quantidade de reposição deve ser positiva.' using errcode = '22023';
  end if;
  update public.products
     set stock = stock + p_quantity
   where id = p_product_id and user_id = v_user
  returning stock into v_stock;
  if not found then
    raise exception 'Produto não encontrado.' using errcode = 'P0002';
  end if;
  insert into public.stock_movements (user_id, product_id, quantity, kind, note)
  values (v_user, p_product_id, p_quantity, 'restock', p_note);
  return v_stock;
end;
$$;

-- Marks one of the caller's sales paid and takes its tracked items out of stock, in one
-- statement. Only the call that moves the sale from pending to paid takes stock out: a second
-- call (also a concurrent one, which waits for the first one's row lock and then sees "paid")
-- changes nothing. Returns true when this call marked the sale.
create or replace function public.mark_sale_paid(p_sale_id uuid, p_payment_method text default null)
returns boolean
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_user   uuid := auth.uid();
  v_marked boolean;
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  if not exists (select 1 from public.sales where id = p_sale_id and user_id = v_user) then
    raise exception 'Venda não encontrada.' using errcode = 'P0002';
  end if;

  with paid as (
    update public.sales s
       set status = 'paid',
           payment_method = coalesce(nullif(btrim(p_payment_method), ''), s.payment_method)
     where s.id = p_sale_id and s.user_id = v_user and s.status <> 'paid'
    returning s.id
  ), taken as (
    select i.product_id, round(sum(i.quantity))::integer as units
      from public.sale_items i
      join paid on paid.id = i.sale_id
     where i.product_id is not null
     group by i.product_id
  ), moved as (
    update public.products p
       set stock = p.stock - t.units
      from taken t
     where p.id = t.product_id and p.user_id = v_user and p.track_stock and t.units <> 0
    returning p.id, t.units
  ), logged as (
    insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
    select v_user, moved.id, -moved.units, 'sale', p_sale_id from moved
  )
  select exists (select 1 from paid) into v_marked;

  return v_marked;
end;
$$;

revoke all on function public.restock_product(uuid, integer, text) from public, anon;
revoke all on function public.mark_sale_paid(uuid, text) from public, anon;
grant execute on function public.restock_product(uuid, integer, text) to authenticated;
grant execute on function public.mark_sale_paid(uuid, text) to authenticated;
