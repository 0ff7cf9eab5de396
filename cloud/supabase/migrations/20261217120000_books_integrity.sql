-- The books: stock moves exactly once per unit, every row and reference belongs to its owner,
-- a settled sale changes only through the guarded functions, numbers are sane, and clients
-- hold exactly the grants listed at the end.
--
-- Stock rule. A quantity q of a line counts as stock_units(q) = q rounded half up to whole
-- units (0.4 -> 0, 0.5 -> 1, 2.5 -> 3). When a sale is paid each line of a tracked product
-- takes out stock_units(its quantity), kept in sale_items.stock_units. After returns of R in
-- total of that line have been applied, min(stock_units(R), taken) has gone back; each return
-- puts back the difference it makes to that figure, and a cancellation puts back what is left
-- of `taken`. So a line never puts back more than it took out, whatever the order.
--
-- The functions that move stock run as the owner (security definer) and act only on the
-- caller's rows (every statement names auth.uid()). Plain writes by clients run as anon or
-- authenticated and meet the guards below; the functions' own writes do not.

-- Whether the current write is a client's plain write (not one of the guarded functions, not
-- the project's owner).
create or replace function public.is_client_write()
returns boolean
language sql
stable
set search_path = ''
as $$
  select current_user in ('anon', 'authenticated')
$$;

create or replace function public.stock_units(p_quantity numeric)
returns integer
language sql
immutable
set search_path = ''
as $$
  select case when p_quantity is null or p_quantity = 'NaN'::numeric or p_quantity <= 0 then 0
              else floor(p_quantity + 0.5)::integer end
$$;

-- ------------------------------------------------------------------ one lock order
-- Every write of an account takes the account's row-version lock (next_row_version) until
-- commit. Taken by a row trigger it came after the row locks of the statement (an update
-- locks its row first; an insert of a return locks its sale for the foreign key), while the
-- guarded functions lock sale rows and then write: two computers of one account could
-- deadlock. The lock is now taken first, by every statement and every function.
create or replace function public.lock_account(p_user uuid)
returns void
language sql
security definer
set search_path = ''
as $$
  select pg_advisory_xact_lock(hashtextextended('nimbra_row_version:' || coalesce(p_user::text, ''), 0))
$$;

create or replace function public.lock_account_first()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  perform public.lock_account(auth.uid());
  return null;
end;
$$;

drop trigger if exists products_lock_account on public.products;
create trigger products_lock_account before insert or update or delete on public.products
  for each statement execute function public.lock_account_first();
drop trigger if exists sales_lock_account on public.sales;
create trigger sales_lock_account before insert or update or delete on public.sales
  for each statement execute function public.lock_account_first();
drop trigger if exists sale_items_lock_account on public.sale_items;
create trigger sale_items_lock_account before insert or update or delete on public.sale_items
  for each statement execute function public.lock_account_first();
drop trigger if exists sale_returns_lock_account on public.sale_returns;
create trigger sale_returns_lock_account before insert or update or delete on public.sale_returns
  for each statement execute function public.lock_account_first();

-- ------------------------------------------------------------------ units taken per line
alter table public.sale_items add column if not exists stock_units integer;

-- Lines of sales paid before this migration: what the old rule took out is in
-- stock_movements per sale and product; it is spread over the product's lines of that sale
-- (each at most its own units, any excess on the first line), so the units recorded add up to
-- what actually left the stock and a cancellation puts back exactly that.
with lines as (
  select i.id, i.sale_id, i.product_id, public.stock_units(i.quantity) as units,
         row_number() over (partition by i.sale_id, i.product_id order by i.created_at, i.id) as n,
         coalesce(sum(public.stock_units(i.quantity)) over (partition by i.sale_id, i.product_id
                  order by i.created_at, i.id rows between unbounded preceding and 1 preceding), 0) as before,
         sum(public.stock_units(i.quantity)) over (partition by i.sale_id, i.product_id) as all_units
    from public.sale_items i
    join public.sales s on s.id = i.sale_id
   where i.stock_units is null and s.status in ('paid', 'cancelled') and i.product_id is not null
     and i.quantity > 0 and i.quantity <> 'NaN'::numeric and i.unit_price <> 'NaN'::numeric
     and i.subtotal <> 'NaN'::numeric
), taken as (
  select m.sale_id, m.product_id, -sum(m.quantity)::integer as units
    from public.stock_movements m
   where m.kind = 'sale' and m.sale_id is not null
   group by m.sale_id, m.product_id
)
update public.sale_items i
   set stock_units = case when t.units is null then 0
                          else greatest(0, least(l.units, t.units - l.before))
                               + case when l.n = 1 then greatest(t.units - l.all_units, 0) else 0 end end
  from lines l
  left join taken t on t.sale_id = l.sale_id and t.product_id = l.product_id
 where i.id = l.id;
-- Lines with a NaN or no quantity (written before the checks below) took nothing; they are
-- left untouched, as writing them would fail those checks.
update public.sale_items i set stock_units = 0
  from public.sales s
 where s.id = i.sale_id and i.stock_units is null and s.status in ('paid', 'cancelled')
   and i.quantity > 0 and i.quantity <> 'NaN'::numeric and i.unit_price <> 'NaN'::numeric
   and i.subtotal <> 'NaN'::numeric;

-- ------------------------------------------------------------------ sane numbers
-- (After the units above: rows written there are checked as they stand.)
-- NaN passes "> 0" and ">= 0" (it sorts above every number). Existing rows are kept as they
-- are (not valid); every new or changed row is checked.
alter table public.products drop constraint if exists products_numbers_check;
alter table public.products add constraint products_numbers_check
  check (price <> 'NaN'::numeric) not valid;
alter table public.sales drop constraint if exists sales_numbers_check;
alter table public.sales add constraint sales_numbers_check
  check (subtotal <> 'NaN'::numeric and discount <> 'NaN'::numeric and total <> 'NaN'::numeric
         and paid_amount <> 'NaN'::numeric and change_amount <> 'NaN'::numeric) not valid;
alter table public.sale_items drop constraint if exists sale_items_numbers_check;
alter table public.sale_items add constraint sale_items_numbers_check
  check (quantity <> 'NaN'::numeric and quantity > 0
         and unit_price <> 'NaN'::numeric and subtotal <> 'NaN'::numeric) not valid;
alter table public.sale_returns drop constraint if exists sale_returns_numbers_check;
alter table public.sale_returns add constraint sale_returns_numbers_check
  check (quantity <> 'NaN'::numeric and amount <> 'NaN'::numeric) not valid;

-- ------------------------------------------------------------------ settled sales
-- Status moves pending -> paid -> cancelled only through the functions; a sale is created
-- pending; the amounts of a settled sale are fixed. A stale upload that still says "pending"
-- leaves the status as it is. paid_amount and change_amount (what the customer handed over)
-- stay editable: the shop's computer that made the sale is their source.
create or replace function public.keep_sale_paid()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if not public.is_client_write() then
    return coalesce(new, old);
  end if;
  if tg_op = 'INSERT' then
    if new.status is distinct from 'pending' then
      raise exception 'Uma venda é criada pendente; só mark_sale_paid, mark_sales_paid e cancel_sale mudam seu estado.'
        using errcode = '23514';
    end if;
    return new;
  end if;
  if tg_op = 'DELETE' then
    if old.status <> 'pending' then
      raise exception 'Uma venda paga ou cancelada não pode ser apagada.' using errcode = '23514';
    end if;
    return old;
  end if;
  if new.status is distinct from old.status then
    if new.status = 'pending' then
      new.status := old.status;
    else
      raise exception 'Uma venda é criada pendente; só mark_sale_paid, mark_sales_paid e cancel_sale mudam seu estado.'
        using errcode = '23514';
    end if;
  end if;
  if old.status <> 'pending' and (new.subtotal, new.discount, new.total, new.user_id)
                                  is distinct from (old.subtotal, old.discount, old.total, old.user_id) then
    raise exception 'Os valores de uma venda paga ou cancelada não mudam.' using errcode = '23514';
  end if;
  if old.status = 'cancelled' or new.cancelled_at is distinct from old.cancelled_at
     or new.cancelled_by is distinct from old.cancelled_by or new.cancel_reason is distinct from old.cancel_reason
     or new.cancel_protocol is distinct from old.cancel_protocol then
    new.cancelled_at := old.cancelled_at;
    new.cancelled_by := old.cancelled_by;
    new.cancel_reason := old.cancel_reason;
    new.cancel_protocol := old.cancel_protocol;
  end if;
  return new;
end;
$$;

drop trigger if exists sales_keep_paid on public.sales;
create trigger sales_keep_paid before insert or update or delete on public.sales
  for each row execute function public.keep_sale_paid();

-- The lines of a settled sale are fixed; stock_units is the service's.
create or replace function public.keep_sale_items_settled()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
  v_status text;
begin
  if not public.is_client_write() then
    return coalesce(new, old);
  end if;
  if tg_op = 'INSERT' then
    new.stock_units := null;
    -- Another account's or a missing sale: row-level security refuses it next.
    select s.status into v_status from public.sales s where s.id = new.sale_id;
    -- An upsert of a line already stored goes on as an update and is judged there.
    if v_status is not null and v_status <> 'pending'
       and not exists (select 1 from public.sale_items i where i.id = new.id) then
      raise exception 'Os itens de uma venda paga ou cancelada não mudam.' using errcode = '23514';
    end if;
    return new;
  end if;
  select s.status into v_status from public.sales s where s.id = old.sale_id;
  if tg_op = 'DELETE' then
    if v_status is distinct from 'pending' then
      raise exception 'Os itens de uma venda paga ou cancelada não mudam.' using errcode = '23514';
    end if;
    return old;
  end if;
  new.stock_units := old.stock_units;
  if new.sale_id is distinct from old.sale_id then
    if v_status is distinct from 'pending'
       or (select s.status from public.sales s where s.id = new.sale_id) is distinct from 'pending' then
      raise exception 'Os itens de uma venda paga ou cancelada não mudam.' using errcode = '23514';
    end if;
  elsif v_status is distinct from 'pending'
        and (new.product_id, new.quantity, new.unit_price, new.subtotal)
            is distinct from (old.product_id, old.quantity, old.unit_price, old.subtotal) then
    raise exception 'Os itens de uma venda paga ou cancelada não mudam.' using errcode = '23514';
  end if;
  return new;
end;
$$;

drop trigger if exists sale_items_keep_settled on public.sale_items;
create trigger sale_items_keep_settled before insert or update or delete on public.sale_items
  for each row execute function public.keep_sale_items_settled();

-- A return names a line of its own sale, of the caller's; a line in another account answers
-- exactly as a missing one. The applied mark and, once applied, what it returned are the
-- service's.
create or replace function public.keep_return_applied()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if not public.is_client_write() then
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
  if not exists (select 1
                   from public.sale_items i
                   join public.sales s on s.id = i.sale_id
                  where i.id = new.sale_item_id and i.sale_id = new.sale_id and s.user_id = (select auth.uid())) then
    raise exception 'Item da venda não encontrado.' using errcode = '23503';
  end if;
  return new;
end;
$$;

-- ------------------------------------------------------------------ tombstones per account
-- One account's deletion marker is never removed or rewritten by another account: a product
-- id reused by another account gets that account's own marker.
alter table public.product_tombstones drop constraint if exists product_tombstones_pkey;
alter table public.product_tombstones add constraint product_tombstones_pkey primary key (id, user_id);

create or replace function public.record_product_tombstone()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  insert into public.product_tombstones (id, user_id, row_version, deleted_at)
  values (old.id, old.user_id, public.next_row_version(old.user_id), now())
  on conflict (id, user_id) do update
    set row_version = excluded.row_version, deleted_at = excluded.deleted_at;
  return old;
end;
$$;

create or replace function public.clear_product_tombstone()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  delete from public.product_tombstones where id = new.id and user_id = new.user_id;
  return new;
end;
$$;

-- ------------------------------------------------------------------ movements
-- Written only by the functions below; a client reads its own.
drop policy if exists stock_movements_add_own on public.stock_movements;

-- ------------------------------------------------------------------ the guarded functions
create or replace function public.restock_product(p_product_id uuid, p_quantity integer, p_note text default null)
returns integer
language plpgsql
security definer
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
  perform public.lock_account(v_user);
  update public.products
     set stock = stock + p_quantity
   where id = p_product_id and user_id = v_user
  returning stock into v_stock;
  if not found then
    raise exception 'Produto não encontrado.' using errcode = 'P0002';
  end if;
  insert into public.stock_movements (user_id, product_id, quantity, kind, note)
  values (v_user, p_product_id, p_quantity, 'restock', left(p_note, 500));
  return v_stock;
end;
$$;

-- Marks the caller's pending sales among the ids paid, records each line's units and takes
-- them out of stock. Answers the ids this call marked. Not callable by clients.
create or replace function public.settle_sales(p_user uuid, p_sale_ids uuid[], p_payment_methods text[])
returns uuid[]
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_paid uuid[];
begin
  perform public.lock_account(p_user);
  -- One lock order, so two computers settling overlapping batches wait instead of deadlocking.
  perform 1 from public.sales s
   where s.id = any(p_sale_ids) and s.user_id = p_user and s.status = 'pending'
   order by s.id
     for update;

  with asked as (
    select distinct on (m.sale_id) m.sale_id, m.method
      from unnest(p_sale_ids, coalesce(p_payment_methods, '{}'::text[])) as m(sale_id, method)
     where m.sale_id is not null
  ), paid as (
    update public.sales s
       set status = 'paid',
           payment_method = coalesce(nullif(btrim(a.method), ''), s.payment_method)
      from asked a
     where s.id = a.sale_id and s.user_id = p_user and s.status = 'pending'
    returning s.id
  )
  select coalesce(array_agg(paid.id), '{}') into v_paid from paid;

  -- Products in one order too, for the same reason (cancel_sale does the same).
  perform 1 from public.products p
   where p.user_id = p_user and p.id in (select i.product_id from public.sale_items i where i.sale_id = any(v_paid))
   order by p.id
     for update;

  update public.sale_items i
     set stock_units = case when exists (select 1 from public.products p
                                          where p.id = i.product_id and p.user_id = p_user and p.track_stock)
                            then public.stock_units(i.quantity) else 0 end
   where i.sale_id = any(v_paid)
     -- A line stored before the checks with a NaN or no quantity takes nothing and is left
     -- as it is (writing it would fail its check and the sale could never be paid).
     and i.quantity > 0 and i.quantity <> 'NaN'::numeric and i.unit_price <> 'NaN'::numeric
     and i.subtotal <> 'NaN'::numeric;

  with per_sale as (
    select i.sale_id, i.product_id, sum(i.stock_units)::integer as units
      from public.sale_items i
     where i.sale_id = any(v_paid) and i.product_id is not null and i.stock_units > 0
     group by i.sale_id, i.product_id
  ), moved as (
    update public.products p
       set stock = p.stock - t.units
      from (select ps.product_id, sum(ps.units)::integer as units from per_sale ps group by ps.product_id) t
     where p.id = t.product_id and p.user_id = p_user
    returning p.id
  )
  insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
  select p_user, ps.product_id, -ps.units, 'sale', ps.sale_id
    from per_sale ps join moved on moved.id = ps.product_id;

  return v_paid;
end;
$$;

create or replace function public.mark_sale_paid(p_sale_id uuid, p_payment_method text default null)
returns boolean
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  if not exists (select 1 from public.sales where id = p_sale_id and user_id = v_user) then
    raise exception 'Venda não encontrada.' using errcode = 'P0002';
  end if;
  return p_sale_id = any(public.settle_sales(v_user, array[p_sale_id], array[p_payment_method]));
end;
$$;

create or replace function public.mark_sales_paid(p_sale_ids uuid[], p_payment_methods text[] default null)
returns table (id uuid, status text)
language plpgsql
security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_user uuid := auth.uid();
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  if coalesce(cardinality(p_sale_ids), 0) > 1000 or coalesce(cardinality(p_payment_methods), 0) > 1000 then
    raise exception 'No máximo 1000 vendas por chamada.' using errcode = '22023';
  end if;
  perform public.settle_sales(v_user, p_sale_ids, p_payment_methods);
  return query
    select s.id, s.status from public.sales s where s.id = any(p_sale_ids) and s.user_id = v_user order by s.id;
end;
$$;

-- Cancels one of the caller's sales. A paid sale's lines put back what they took out less what
-- their applied returns already put back; returns not yet applied are settled by the
-- cancellation. The sale row is locked first, so of two calls exactly one cancels.
create or replace function public.cancel_sale(p_sale_id uuid, p_reason text, p_cancelled_by text default null,
                                              p_cancelled_at timestamp default null, p_protocol text default null)
returns boolean
language plpgsql
security definer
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
  perform public.lock_account(v_user);
  select status into v_status from public.sales where id = p_sale_id and user_id = v_user for update;
  if not found then
    raise exception 'Venda não encontrada.' using errcode = 'P0002';
  end if;
  if v_status = 'cancelled' then
    return false;
  end if;

  update public.sales
     set status = 'cancelled',
         cancelled_at = coalesce(p_cancelled_at, localtimestamp(0)),
         cancelled_by = left(coalesce(p_cancelled_by, ''), 120),
         cancel_reason = left(btrim(p_reason), 255),
         cancel_protocol = left(coalesce(p_protocol, ''), 120)
   where id = p_sale_id and user_id = v_user;

  if v_status = 'paid' then
    perform 1 from public.products p
     where p.user_id = v_user and p.id in (select i.product_id from public.sale_items i where i.sale_id = p_sale_id)
     order by p.id
       for update;
    with back as (
      select i.product_id,
             sum(coalesce(i.stock_units, 0)
                 - least(public.stock_units((select coalesce(sum(r.quantity), 0) from public.sale_returns r
                                             where r.sale_item_id = i.id and r.sale_id = p_sale_id and r.applied)),
                         coalesce(i.stock_units, 0)))::integer as units
        from public.sale_items i
       where i.sale_id = p_sale_id and i.product_id is not null
       group by i.product_id
    ), moved as (
      update public.products p
         set stock = p.stock + b.units
        from back b
       where p.id = b.product_id and p.user_id = v_user and b.units > 0
      returning p.id, b.units
    )
    insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
    select v_user, moved.id, moved.units, 'cancel', p_sale_id from moved;
  end if;

  update public.sale_returns set applied = true where sale_id = p_sale_id and user_id = v_user and not applied;
  return true;
end;
$$;

-- Puts back what one of the caller's returns changes in its line's put-back figure, once. A
-- return of a pending sale waits (false); one of a cancelled sale is settled without stock.
-- More than was sold in total is refused.
create or replace function public.apply_sale_return(p_return_id uuid)
returns boolean
language plpgsql
security definer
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
  v_taken    integer;
  v_done     numeric;
  v_units    integer;
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  perform public.lock_account(v_user);
  select sale_id into v_sale from public.sale_returns where id = p_return_id and user_id = v_user;
  if not found then
    raise exception 'Devolução não encontrada.' using errcode = 'P0002';
  end if;
  -- The sale first, as cancel_sale does: returns of one sale are applied one at a time.
  select status into v_status from public.sales where id = v_sale and user_id = v_user for update;
  if not found then
    raise exception 'Devolução não encontrada.' using errcode = 'P0002';
  end if;
  select sale_item_id, quantity, applied into v_item, v_quantity, v_applied
    from public.sale_returns where id = p_return_id and user_id = v_user for update;
  if v_applied or v_status = 'pending' then
    return false;
  end if;
  select product_id, quantity, coalesce(stock_units, 0) into v_product, v_sold, v_taken
    from public.sale_items where id = v_item and sale_id = v_sale;
  if not found then
    raise exception 'Item da venda não encontrado.' using errcode = '23503';
  end if;
  select coalesce(sum(quantity), 0) into v_done
    from public.sale_returns where sale_item_id = v_item and sale_id = v_sale and applied;
  if v_quantity is null or v_quantity = 'NaN'::numeric or v_done + v_quantity > v_sold then
    raise exception 'Quantidade devolvida maior que a vendida.' using errcode = '23514';
  end if;

  update public.sale_returns set applied = true where id = p_return_id;

  if v_status = 'paid' and v_product is not null then
    v_units := least(public.stock_units(v_done + v_quantity), v_taken) - least(public.stock_units(v_done), v_taken);
    if v_units > 0 then
      update public.products set stock = stock + v_units where id = v_product and user_id = v_user;
      if found then
        insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
        values (v_user, v_product, v_units, 'return', v_sale);
      end if;
    end if;
  end if;
  return true;
end;
$$;

-- ------------------------------------------------------------------ grants
-- A hosted project grants everything in `public` to anon and authenticated by default (tables,
-- sequences, functions; PUBLIC may execute every function). Everything is taken back here and
-- only what the clients need is given.
revoke all on table public.products, public.sales, public.sale_items, public.sale_returns, public.stock_movements,
                    public.product_tombstones, public.app_releases, public.app_release_payload_chunks
  from public, anon, authenticated;
grant select, insert, update, delete on table public.products, public.sales, public.sale_items to authenticated;
grant select, insert, update on table public.sale_returns to authenticated;
grant select on table public.stock_movements, public.product_tombstones to authenticated;
grant select on table public.app_releases, public.app_release_payload_chunks to anon, authenticated;

revoke all on sequence public.row_version_seq, public.stock_movements_id_seq, public.app_releases_id_seq
  from public, anon, authenticated;

revoke all on function
  public.is_client_write(), public.stock_units(numeric),
  public.touch_updated_at(), public.set_product_created_at(), public.set_sale_item_created_at(),
  public.keep_sale_paid(), public.keep_sale_items_settled(), public.keep_return_applied(),
  public.next_row_version(uuid), public.set_row_version(), public.record_product_tombstone(),
  public.clear_product_tombstone(), public.settle_sales(uuid, uuid[], text[]),
  public.lock_account(uuid), public.lock_account_first(),
  public.restock_product(uuid, integer, text), public.mark_sale_paid(uuid, text),
  public.mark_sales_paid(uuid[], text[]), public.cancel_sale(uuid, text, text, timestamp, text),
  public.apply_sale_return(uuid)
  from public, anon, authenticated;
-- The guards call it as the writing client.
grant execute on function public.is_client_write() to authenticated;
grant execute on function
  public.restock_product(uuid, integer, text), public.mark_sale_paid(uuid, text),
  public.mark_sales_paid(uuid[], text[]), public.cancel_sale(uuid, text, text, timestamp, text),
  public.apply_sale_return(uuid)
  to authenticated;
