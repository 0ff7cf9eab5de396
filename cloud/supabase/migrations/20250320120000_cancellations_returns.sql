-- Cancelled sales, returned sale lines and the operator of each sale. Stock goes back only
-- through cancel_sale and apply_sale_return, each guarded so that it acts once.

alter table public.sales add column if not exists operator_name   text not null default '';
alter table public.sales add column if not exists cancelled_at    timestamp;
alter table public.sales add column if not exists cancelled_by    text not null default '';
alter table public.sales add column if not exists cancel_reason   text not null default '';
alter table public.sales add column if not exists cancel_protocol text not null default '';

alter table public.sales drop constraint if exists sales_status_check;
alter table public.sales add constraint sales_status_check check (status in ('pending', 'paid', 'cancelled'));

alter table public.stock_movements drop constraint if exists stock_movements_kind_check;
alter table public.stock_movements add constraint stock_movements_kind_check
  check (kind in ('restock', 'sale', 'cancel', 'return'));

-- One row per returned line (or part of its quantity). `applied` is set by apply_sale_return
-- only: the row that put its stock back cannot do it again, whatever a client sends later.
create table if not exists public.sale_returns (
  id            uuid primary key default gen_random_uuid(),
  user_id       uuid not null default auth.uid() references auth.users (id) on delete cascade,
  sale_id       uuid not null references public.sales (id) on delete cascade,
  sale_item_id  uuid not null references public.sale_items (id) on delete cascade,
  quantity      numeric(14, 2) not null,
  amount        numeric(14, 2) not null default 0,
  reason        text not null default '',
  operator_name text not null default '',
  created_at    timestamp not null default localtimestamp(0),
  applied       boolean not null default false,
  updated_at    timestamptz not null default now(),
  constraint sale_returns_quantity_check check (quantity > 0),
  constraint sale_returns_amount_check check (amount >= 0)
);
create index if not exists sale_returns_sale_idx on public.sale_returns (sale_id);
create index if not exists sale_returns_user_idx on public.sale_returns (user_id, created_at);

-- Sale status: a paid sale stays paid, a cancelled sale stays cancelled with its details, and
-- only cancel_sale (which puts the stock back) may cancel.
create or replace function public.keep_sale_paid()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    if new.status = 'cancelled' then
      raise exception 'Uma venda é cancelada somente por cancel_sale.' using errcode = '23514';
    end if;
    return new;
  end if;
  if old.status = 'cancelled' then
    new.status := 'cancelled';
    new.cancelled_at := old.cancelled_at;
    new.cancelled_by := old.cancelled_by;
    new.cancel_reason := old.cancel_reason;
    new.cancel_protocol := old.cancel_protocol;
  elsif new.status = 'cancelled' and coalesce(current_setting('nimbra.cancelling', true), '') <> 'on' then
    raise exception 'Uma venda é cancelada somente por cancel_sale.' using errcode = '23514';
  elsif old.status = 'paid' and new.status <> 'cancelled' then
    new.status := 'paid';
  end if;
  return new;
end;
$$;

drop trigger if exists sales_keep_paid on public.sales;
create trigger sales_keep_paid before insert or update on public.sales
  for each row execute function public.keep_sale_paid();

create or replace function public.keep_return_applied()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if coalesce(current_setting('nimbra.applying_return', true), '') = 'on' then
    return new;
  end if;
  if tg_op = 'INSERT' then
    new.applied := false;
  else
    new.applied := old.applied;
    if old.applied then
      new.sale_id := old.sale_id;
      new.sale_item_id := old.sale_item_id;
      new.quantity := old.quantity;
    end if;
  end if;
  return new;
end;
$$;

drop trigger if exists sale_returns_keep_applied on public.sale_returns;
create trigger sale_returns_keep_applied before insert or update on public.sale_returns
  for each row execute function public.keep_return_applied();
drop trigger if exists sale_returns_touch on public.sale_returns;
create trigger sale_returns_touch before insert or update on public.sale_returns
  for each row execute function public.touch_updated_at();

alter table public.sale_returns enable row level security;
drop policy if exists sale_returns_own on public.sale_returns;
create policy sale_returns_own on public.sale_returns
  for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid())
              and exists (select 1 from public.sales s where s.id = sale_returns.sale_id and s.user_id = (select auth.uid())));

revoke all on public.sale_returns from anon, authenticated;
grant select, insert, update on public.sale_returns to authenticated;

-- A pending sale (never marked paid) took no stock out, and a cancelled one must not take it
-- out afterwards: only pending -> paid takes stock.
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
     where s.id = p_sale_id and s.user_id = v_user and s.status = 'pending'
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

-- Cancels one of the caller's sales. When it was paid, the tracked stock it took out goes
-- back, less what applied returns already put back; returns not yet applied are settled by
-- the cancellation. The sale row is locked first, so of two calls (also concurrent ones)
-- exactly one cancels. Returns true when this call cancelled the sale.
create or replace function public.cancel_sale(p_sale_id uuid, p_reason text, p_cancelled_by text default null,
                                              p_cancelled_at timestamp default null, p_protocol text default null)
returns boolean
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_user   uuid := auth.uid();
  v_status text;
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  if p_reason is null or btrim(p_reason) = '' then
    raise exception 'Informe o motivo do cancelamento.' using errcode = '22023';
  end if;
  select status into v_status from public.sales where id = p_sale_id and user_id = v_user for update;
  if not found then
    raise exception 'Venda não encontrada.' using errcode = 'P0002';
  end if;
  if v_status = 'cancelled' then
    return false;
  end if;

  perform set_config('nimbra.cancelling', 'on', true);
  update public.sales
     set status = 'cancelled',
         cancelled_at = coalesce(p_cancelled_at, localtimestamp(0)),
         cancelled_by = coalesce(p_cancelled_by, ''),
         cancel_reason = btrim(p_reason),
         cancel_protocol = coalesce(p_protocol, '')
   where id = p_sale_id;
  perform set_config('nimbra.cancelling', '', true);

  if v_status = 'paid' then
    with sold as (
      select i.product_id, sum(i.quantity) as quantity
        from public.sale_items i
       where i.sale_id = p_sale_id and i.product_id is not null
       group by i.product_id
    ), returned as (
      select i.product_id, sum(r.quantity) as quantity
        from public.sale_returns r
        join public.sale_items i on i.id = r.sale_item_id
       where r.sale_id = p_sale_id and r.applied and i.product_id is not null
       group by i.product_id
    ), back as (
      select s.product_id, round(s.quantity - coalesce(r.quantity, 0))::integer as units
        from sold s left join returned r on r.product_id = s.product_id
    ), moved as (
      update public.products p
         set stock = p.stock + b.units
        from back b
       where p.id = b.product_id and p.user_id = v_user and p.track_stock and b.units > 0
      returning p.id, b.units
    )
    insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
    select v_user, moved.id, moved.units, 'cancel', p_sale_id from moved;
  end if;

  perform set_config('nimbra.applying_return', 'on', true);
  update public.sale_returns set applied = true where sale_id = p_sale_id and not applied;
  perform set_config('nimbra.applying_return', '', true);
  return true;
end;
$$;

-- Puts the stock of one of the caller's returned lines back, once. A return of a sale not yet
-- marked paid waits (returns false, nothing changes) until the sale is paid; a return of a
-- cancelled sale is settled without stock (the cancellation put it all back). Refuses a
-- return that would take the line's returned quantity above what was sold.
create or replace function public.apply_sale_return(p_return_id uuid)
returns boolean
language plpgsql
security invoker
set search_path = ''
as $$
declare
  v_user     uuid := auth.uid();
  v_sale     uuid;
  v_status   text;
  v_item     uuid;
  v_quantity numeric;
  v_applied  boolean;
  v_product  uuid;
  v_sold     numeric;
  v_done     numeric;
  v_units    integer;
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  select sale_id into v_sale from public.sale_returns where id = p_return_id and user_id = v_user;
  if not found then
    raise exception 'Devolução não encontrada.' using errcode = 'P0002';
  end if;
  -- The sale first, as cancel_sale does: the two never wait on each other in opposite order.
  select status into v_status from public.sales where id = v_sale and user_id = v_user for update;
  select sale_item_id, quantity, applied into v_item, v_quantity, v_applied
    from public.sale_returns where id = p_return_id for update;
  if v_applied or v_status = 'pending' then
    return false;
  end if;
  select product_id, quantity into v_product, v_sold from public.sale_items where id = v_item and sale_id = v_sale;
  select coalesce(sum(quantity), 0) into v_done from public.sale_returns where sale_item_id = v_item and applied;
  if v_done + v_quantity > v_sold then
    raise exception 'Quantidade devolvida maior que a vendida.' using errcode = '23514';
  end if;

  perform set_config('nimbra.applying_return', 'on', true);
  update public.sale_returns set applied = true where id = p_return_id;
  perform set_config('nimbra.applying_return', '', true);

  if v_status = 'paid' and v_product is not null then
    v_units := round(v_quantity)::integer;
    update public.products set stock = stock + v_units
     where id = v_product and user_id = v_user and track_stock and v_units > 0;
    if found then
      insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
      values (v_user, v_product, v_units, 'return', v_sale);
    end if;
  end if;
  return true;
end;
$$;

revoke all on function public.cancel_sale(uuid, text, text, timestamp, text) from public, anon;
revoke all on function public.apply_sale_return(uuid) from public, anon;
revoke all on function public.mark_sale_paid(uuid, text) from public, anon;
grant execute on function public.cancel_sale(uuid, text, text, timestamp, text) to authenticated;
grant execute on function public.apply_sale_return(uuid) to authenticated;
grant execute on function public.mark_sale_paid(uuid, text) to authenticated;
