-- After the random work of stock_property.sql: the stock equals the start less what the sales
-- kept, the movements add up to the same, no line took back more than it sold, and the
-- sequences did reach the interesting cases.
\set ON_ERROR_STOP 1
\set QUIET 1
\ir helpers.sql

create temp view kept as
select i.product_id,
       case when s.status = 'paid'
            then greatest(floor(i.quantity + 0.5) - floor(coalesce(
                   (select sum(r.quantity) from public.sale_returns r where r.sale_item_id = i.id and r.applied), 0) + 0.5), 0)
            else 0 end as units
  from public.sale_items i join public.sales s on s.id = i.sale_id
 where s.user_id = '0a0a0a0a-0000-4000-8000-000000000021';

select pg_temp.expect((select string_agg(p.name || ' ' || p.stock || ' want ' ||
                                         (st.stock - coalesce((select sum(k.units) from kept k where k.product_id = p.id), 0)), ', ')
                         from public.products p join nimbra_test.start st on st.product_id = p.id
                        where p.track_stock and p.stock <> st.stock - coalesce((select sum(k.units) from kept k where k.product_id = p.id), 0))
                      is null, 'stock is the start less what the sales kept');
select pg_temp.expect((select count(*) from public.products p join nimbra_test.start st on st.product_id = p.id
                        where p.stock - st.stock <> coalesce((select sum(m.quantity) from public.stock_movements m where m.product_id = p.id), 0)) = 0,
                      'the movements add up to the stock change');
-- (A cancellation settles every return of its sale without stock, refused ones included.)
select pg_temp.expect((select count(*) from public.sale_items i join public.sales s on s.id = i.sale_id
                        where s.status = 'paid' and i.quantity < (select coalesce(sum(r.quantity), 0) from public.sale_returns r where r.sale_item_id = i.id and r.applied)) = 0,
                      'no line has more applied returns than it sold');
select pg_temp.expect((select stock from public.products where id = 'a1000000-0000-4000-8000-000000000003') = 0, 'untracked stock never moves');
select pg_temp.expect((select count(*) from public.sale_returns r join public.sales s on s.id = r.sale_id
                        where r.applied and s.status = 'paid' and r.quantity <> trunc(r.quantity)) > 0, 'fractional returns were applied');
select pg_temp.expect((select count(*) from public.stock_movements where kind = 'cancel' and product_id::text like 'a1000000%') > 0,
                      'paid sales were cancelled');
select pg_temp.expect((select count(*) from public.sales where status = 'pending' and id::text like 'a2000000%') < 12, 'sales were paid');
