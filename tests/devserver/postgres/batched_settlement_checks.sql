-- mark_sales_paid (many sales in one call) and the row versions of returns: stock out once,
-- row isolation. Applied after sale_changes_checks.sql, as the superuser.
\set ON_ERROR_STOP 1
\set QUIET 1

insert into auth.users (id, email) values
  ('99999999-0000-4000-8000-000000000007', 'edu@example.com'),
  ('88888888-0000-4000-8000-000000000008', 'fabi@example.com');

\ir helpers.sql

-- Edu: a tracked pen (20 units) and an untracked service; sale 1 (2 pens + 1 service), sale 2
-- (3 pens and again 1 pen on a second line), sale 3 already paid, sale 4 cancelled while pending.
-- Fabi: one pending sale of her own.
begin;
set local role authenticated;
select pg_temp.act_as('88888888-0000-4000-8000-000000000008');
insert into public.products (id, name, stock, track_stock) values ('12000000-0000-4000-8000-000000000009', 'Lápis', 5, true);
insert into public.sales (id, total, status) values ('22000000-0000-4000-8000-000000000009', 2, 'pending');
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal)
values ('32000000-0000-4000-8000-000000000009', '22000000-0000-4000-8000-000000000009', '12000000-0000-4000-8000-000000000009', 'Lápis', 1, 2, 2);
commit;

begin;
set local role authenticated;
select pg_temp.act_as('99999999-0000-4000-8000-000000000007');
insert into public.products (id, name, stock, track_stock) values
  ('12000000-0000-4000-8000-000000000001', 'Caneta', 20, true),
  ('12000000-0000-4000-8000-000000000002', 'Arte', 0, false);
insert into public.sales (id, total, status, payment_method) values
  ('22000000-0000-4000-8000-000000000001', 14, 'pending', 'Dinheiro'),
  ('22000000-0000-4000-8000-000000000002', 8, 'pending', 'Dinheiro'),
  ('22000000-0000-4000-8000-000000000003', 2, 'pending', 'PIX'),
  ('22000000-0000-4000-8000-000000000004', 2, 'pending', 'PIX');
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal) values
  ('32000000-0000-4000-8000-000000000001', '22000000-0000-4000-8000-000000000001', '12000000-0000-4000-8000-000000000001', 'Caneta', 2, 2, 4),
  ('32000000-0000-4000-8000-000000000002', '22000000-0000-4000-8000-000000000001', '12000000-0000-4000-8000-000000000002', 'Arte', 1, 10, 10),
  ('32000000-0000-4000-8000-000000000003', '22000000-0000-4000-8000-000000000002', '12000000-0000-4000-8000-000000000001', 'Caneta', 3, 2, 6),
  ('32000000-0000-4000-8000-000000000004', '22000000-0000-4000-8000-000000000002', '12000000-0000-4000-8000-000000000001', 'Caneta', 1, 2, 2),
  ('32000000-0000-4000-8000-000000000005', '22000000-0000-4000-8000-000000000003', '12000000-0000-4000-8000-000000000001', 'Caneta', 1, 2, 2),
  ('32000000-0000-4000-8000-000000000006', '22000000-0000-4000-8000-000000000004', '12000000-0000-4000-8000-000000000001', 'Caneta', 1, 2, 2);
select public.mark_sale_paid('22000000-0000-4000-8000-000000000003', null);
select public.cancel_sale('22000000-0000-4000-8000-000000000004', 'Digitada por engano');
select pg_temp.expect((select stock from public.products where id = '12000000-0000-4000-8000-000000000001') = 19, 'the old call took 1 pen');

-- One call: sales 1 and 2 become paid (sale 1 with the method sent, sale 2 keeping its own),
-- the paid and the cancelled sale stay as they are, Fabi's sale is neither marked nor listed.
create temp table answer as
select * from public.mark_sales_paid(
  array['22000000-0000-4000-8000-000000000001', '22000000-0000-4000-8000-000000000002',
        '22000000-0000-4000-8000-000000000003', '22000000-0000-4000-8000-000000000004',
        '22000000-0000-4000-8000-000000000009', '22000000-0000-4000-8000-000000000001']::uuid[],
  array['PIX', ' ', null, null, null, null]);
select pg_temp.expect((select string_agg(right(id::text, 1) || ':' || status, ',' order by id) from answer)
                      = '1:paid,2:paid,3:paid,4:cancelled', 'the answer lists the caller''s sales once, with their state');
select pg_temp.expect((select stock from public.products where id = '12000000-0000-4000-8000-000000000001') = 13,
                      'two sales took their 6 pens once, a repeated id nothing more');
select pg_temp.expect((select string_agg(payment_method, ',' order by id) from public.sales
                        where id in ('22000000-0000-4000-8000-000000000001', '22000000-0000-4000-8000-000000000002')) = 'PIX,Dinheiro',
                      'a given method replaces the stored one, a blank one keeps it');
select pg_temp.expect((select count(*) from public.stock_movements where kind = 'sale' and sale_id in
                        ('22000000-0000-4000-8000-000000000001', '22000000-0000-4000-8000-000000000002')) = 2,
                      'one movement per sale and tracked product, none for the untracked one');
select pg_temp.expect((select sum(quantity) from public.stock_movements where kind = 'sale' and sale_id =
                        '22000000-0000-4000-8000-000000000002') = -4, 'both lines of the pen counted in sale 2');
-- Called again (a retried request): nothing is taken twice.
select pg_temp.expect((select count(*) from public.mark_sales_paid(array['22000000-0000-4000-8000-000000000001',
                        '22000000-0000-4000-8000-000000000002']::uuid[])) = 2, 'a second call still answers the states');
select pg_temp.expect((select stock from public.products where id = '12000000-0000-4000-8000-000000000001') = 13,
                      'a second call takes nothing');
select pg_temp.expect((select count(*) from public.mark_sales_paid('{}'::uuid[])) = 0, 'an empty batch is nothing');
select pg_temp.expect_error($$select * from public.mark_sales_paid(array(select gen_random_uuid() from generate_series(1, 1001)))$$,
                            '22023');
commit;

-- Fabi's sale and pencils are untouched; she sees none of Edu's sales, and marking them does nothing.
begin;
set local role authenticated;
select pg_temp.act_as('88888888-0000-4000-8000-000000000008');
select pg_temp.expect((select status from public.sales where id = '22000000-0000-4000-8000-000000000009') = 'pending',
                      'another user''s sale was not marked');
select pg_temp.expect((select stock from public.products where id = '12000000-0000-4000-8000-000000000009') = 5,
                      'another user''s stock was not taken');
select pg_temp.expect((select count(*) from public.mark_sales_paid(array['22000000-0000-4000-8000-000000000001']::uuid[])) = 0,
                      'another user''s sales are not listed');
commit;
begin;
set local role anon;
select pg_temp.expect_error($$select * from public.mark_sales_paid(array['22000000-0000-4000-8000-000000000009']::uuid[])$$, '42501');
commit;

-- A return older than the migration got its number; later ones are numbered on every write,
-- and only their owner sees them.
select pg_temp.expect((select row_version from public.sale_returns where id = '70000000-0000-4000-8000-000000000001') > 0,
                      'an older return got a row version');
begin;
set local role authenticated;
select pg_temp.act_as('99999999-0000-4000-8000-000000000007');
create temp table return_seen as select max(row_version) as v from public.sales;
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount, reason)
values ('42000000-0000-4000-8000-000000000001', '22000000-0000-4000-8000-000000000002', '32000000-0000-4000-8000-000000000003', 1, 2, 'Falhou');
select pg_temp.expect((select row_version from public.sale_returns where id = '42000000-0000-4000-8000-000000000001')
                      > (select v from return_seen), 'a new return takes the next number');
update return_seen set v = (select row_version from public.sale_returns where id = '42000000-0000-4000-8000-000000000001');
select public.apply_sale_return('42000000-0000-4000-8000-000000000001');
select pg_temp.expect((select row_version from public.sale_returns where id = '42000000-0000-4000-8000-000000000001')
                      > (select v from return_seen), 'applying a return renumbers it');
select pg_temp.expect((select stock from public.products where id = '12000000-0000-4000-8000-000000000001') = 14,
                      'the returned pen came back');
commit;
begin;
set local role authenticated;
select pg_temp.act_as('88888888-0000-4000-8000-000000000008');
select pg_temp.expect((select count(*) from public.sale_returns where row_version > 0) = 0, 'another user''s returns are invisible');
commit;
