-- Settling many sales in one request, and returns read incrementally.
--
-- mark_sales_paid does for up to 1,000 sales what mark_sale_paid does for one: each pending
-- sale of the caller becomes paid and takes its tracked stock out, once. mark_sale_paid stays
-- for older clients. sale_returns gets a row_version like products and sales, so a client
-- reads only the returns written since its last cursor.

-- Answers the state of the caller's sales among the ids after the call (other users' ids and
-- unknown ids are left out). p_payment_methods, when given, pairs with p_sale_ids by position
-- and replaces the stored method of a sale this call marks (blank keeps it).
create or replace function public.mark_sales_paid(p_sale_ids uuid[], p_payment_methods text[] default null)
returns table (id uuid, status text)
language plpgsql
security invoker
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_user uuid := auth.uid();
begin
  if v_user is null then
    raise exception 'Faça login primeiro.' using errcode = '42501';
  end if;
  if coalesce(cardinality(p_sale_ids), 0) > 1000 then
    raise exception 'No máximo 1000 vendas por chamada.' using errcode = '22023';
  end if;
  -- The sales are locked in one order, so two computers settling overlapping batches wait for
  -- each other instead of deadlocking; the second then finds them paid and takes nothing.
  perform 1 from public.sales s
   where s.id = any(p_sale_ids) and s.user_id = v_user and s.status = 'pending'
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
     where s.id = a.sale_id and s.user_id = v_user and s.status = 'pending'
    returning s.id
  ), per_sale as (
    select i.sale_id, i.product_id, round(sum(i.quantity))::integer as units
      from public.sale_items i
      join paid on paid.id = i.sale_id
     where i.product_id is not null
     group by i.sale_id, i.product_id
  ), taken as (
    select ps.product_id, sum(ps.units)::integer as units from per_sale ps group by ps.product_id
  ), moved as (
    update public.products p
       set stock = p.stock - t.units
      from taken t
     where p.id = t.product_id and p.user_id = v_user and p.track_stock and t.units <> 0
    returning p.id
  )
  insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id)
  select v_user, ps.product_id, -ps.units, 'sale', ps.sale_id
    from per_sale ps join moved on moved.id = ps.product_id
   where ps.units <> 0;

  return query
    select s.id, s.status from public.sales s where s.id = any(p_sale_ids) and s.user_id = v_user order by s.id;
end;
$$;

revoke all on function public.mark_sales_paid(uuid[], text[]) from public, anon;
grant execute on function public.mark_sales_paid(uuid[], text[]) to authenticated;

alter table public.sale_returns add column if not exists row_version bigint;
update public.sale_returns set row_version = nextval('public.row_version_seq') where row_version is null;
alter table public.sale_returns alter column row_version set default 0;
alter table public.sale_returns alter column row_version set not null;
create index if not exists sale_returns_user_version_idx on public.sale_returns (user_id, row_version);

drop trigger if exists sale_returns_row_version on public.sale_returns;
create trigger sale_returns_row_version before insert or update on public.sale_returns
  for each row execute function public.set_row_version();
