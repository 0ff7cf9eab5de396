-- The books after the migrations: the stock rule on the fractional cases, a table of what a
-- hostile second account and anonymous callers try (each refused with its SQLSTATE; another
-- account's id answers as a missing one), and the exact grants clients end up with.
-- Runs as the superuser on both test databases (the auth stub alone, and with a hosted
-- project's default privileges applied first); every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1

\ir helpers.sql

insert into auth.users (id, email) values
  ('0e0e0e0e-0000-4000-8000-000000000011', 'eva@example.com'),
  ('0f0f0f0f-0000-4000-8000-000000000012', 'fabio@example.com');

-- Eva: a tracked mug (10), a tracked roll sold by the metre (20); sale 1 paid (2 mugs), sale 2
-- pending (1 mug), sale 3 paid with the mug on two lines of 0.4 and the roll 2.5 m,
-- sale 4 paid: one mug on one line.
begin;
set local role authenticated;
select pg_temp.act_as('0e0e0e0e-0000-4000-8000-000000000011');
insert into public.products (id, name, price, stock, track_stock, sale_unit) values
  ('b1000000-0000-4000-8000-000000000001', 'Caneca', 20, 10, true, 'unit'),
  ('b1000000-0000-4000-8000-000000000002', 'Lona', 30, 20, true, 'meter'),
  ('b1000000-0000-4000-8000-000000000003', 'Apagado', 1, 0, false, 'unit');
delete from public.products where id = 'b1000000-0000-4000-8000-000000000003';
insert into public.sales (id, total) values
  ('b2000000-0000-4000-8000-000000000001', 40), ('b2000000-0000-4000-8000-000000000002', 20),
  ('b2000000-0000-4000-8000-000000000003', 91), ('b2000000-0000-4000-8000-000000000004', 20);
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal) values
  ('b3000000-0000-4000-8000-000000000001', 'b2000000-0000-4000-8000-000000000001', 'b1000000-0000-4000-8000-000000000001', 'Caneca', 2, 20, 40),
  ('b3000000-0000-4000-8000-000000000002', 'b2000000-0000-4000-8000-000000000002', 'b1000000-0000-4000-8000-000000000001', 'Caneca', 1, 20, 20),
  ('b3000000-0000-4000-8000-000000000003', 'b2000000-0000-4000-8000-000000000003', 'b1000000-0000-4000-8000-000000000001', 'Caneca', 0.4, 20, 8),
  ('b3000000-0000-4000-8000-000000000004', 'b2000000-0000-4000-8000-000000000003', 'b1000000-0000-4000-8000-000000000001', 'Caneca', 0.4, 20, 8),
  ('b3000000-0000-4000-8000-000000000005', 'b2000000-0000-4000-8000-000000000003', 'b1000000-0000-4000-8000-000000000002', 'Lona', 2.5, 30, 75),
  ('b3000000-0000-4000-8000-000000000006', 'b2000000-0000-4000-8000-000000000004', 'b1000000-0000-4000-8000-000000000001', 'Caneca', 1, 20, 20);
select count(*) from public.mark_sales_paid(array['b2000000-0000-4000-8000-000000000001', 'b2000000-0000-4000-8000-000000000003',
                                                  'b2000000-0000-4000-8000-000000000004']::uuid[]);
-- Each line takes its own quantity rounded half up: 2 + 0 + 0 + 1 mugs, 3 of the roll.
select pg_temp.expect((select stock from public.products where id = 'b1000000-0000-4000-8000-000000000001') = 7, 'mugs taken per line');
select pg_temp.expect((select stock from public.products where id = 'b1000000-0000-4000-8000-000000000002') = 17, '2.5 m takes 3 units');

-- A line of 1 returned as 0.5 + 0.5 puts back 1 unit, not 2.
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount) values
  ('b4000000-0000-4000-8000-000000000001', 'b2000000-0000-4000-8000-000000000004', 'b3000000-0000-4000-8000-000000000006', 0.5, 10),
  ('b4000000-0000-4000-8000-000000000002', 'b2000000-0000-4000-8000-000000000004', 'b3000000-0000-4000-8000-000000000006', 0.5, 10);
select public.apply_sale_return('b4000000-0000-4000-8000-000000000001');
select public.apply_sale_return('b4000000-0000-4000-8000-000000000002');
select pg_temp.expect((select stock from public.products where id = 'b1000000-0000-4000-8000-000000000001') = 8, '0.5 + 0.5 of one mug: one back');

-- Lines of 0.4 + 0.4, a return of 0.4 and then the cancellation: nothing was taken, nothing
-- comes back; the roll's 2.5 m with 1.2 m returned (1 back) then cancelled: the other 2 back.
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount) values
  ('b4000000-0000-4000-8000-000000000003', 'b2000000-0000-4000-8000-000000000003', 'b3000000-0000-4000-8000-000000000003', 0.4, 8),
  ('b4000000-0000-4000-8000-000000000004', 'b2000000-0000-4000-8000-000000000003', 'b3000000-0000-4000-8000-000000000005', 1.2, 36);
select public.apply_sale_return('b4000000-0000-4000-8000-000000000003');
select public.apply_sale_return('b4000000-0000-4000-8000-000000000004');
select pg_temp.expect((select stock from public.products where id = 'b1000000-0000-4000-8000-000000000002') = 18, '1.2 m back: 1 unit');
select public.cancel_sale('b2000000-0000-4000-8000-000000000003', 'Desistiu');
select pg_temp.expect((select stock from public.products where id = 'b1000000-0000-4000-8000-000000000001') = 8, '0.4 + 0.4 lines: none taken, none back');
select pg_temp.expect((select stock from public.products where id = 'b1000000-0000-4000-8000-000000000002') = 20, 'the roll is whole again');
select pg_temp.expect((select coalesce(sum(quantity), 0) from public.stock_movements
                        where sale_id = 'b2000000-0000-4000-8000-000000000003') = 0, 'the movements of a cancelled sale add up to nothing');
commit;

-- Fabio: his own tracked product, a paid and a pending sale with a line each.
begin;
set local role authenticated;
select pg_temp.act_as('0f0f0f0f-0000-4000-8000-000000000012');
insert into public.products (id, name, price, stock, track_stock) values ('b1000000-0000-4000-8000-000000000011', 'Boné', 30, 5, true);
insert into public.sales (id, total) values ('b2000000-0000-4000-8000-000000000011', 30), ('b2000000-0000-4000-8000-000000000012', 30);
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal) values
  ('b3000000-0000-4000-8000-000000000011', 'b2000000-0000-4000-8000-000000000011', 'b1000000-0000-4000-8000-000000000011', 'Boné', 1, 30, 30),
  ('b3000000-0000-4000-8000-000000000012', 'b2000000-0000-4000-8000-000000000012', 'b1000000-0000-4000-8000-000000000011', 'Boné', 1, 30, 30);
select public.mark_sale_paid('b2000000-0000-4000-8000-000000000011', 'PIX');
-- Eva's deleted product id, taken up and deleted again by Fabio.
insert into public.products (id, name) values ('b1000000-0000-4000-8000-000000000003', 'Meu agora');
delete from public.products where id = 'b1000000-0000-4000-8000-000000000003';
commit;
select pg_temp.expect((select count(*) from public.product_tombstones where id = 'b1000000-0000-4000-8000-000000000003'
                        and user_id = '0e0e0e0e-0000-4000-8000-000000000011') = 1, 'Eva''s deletion marker survives Fabio''s');
select pg_temp.expect((select count(*) from public.product_tombstones where id = 'b1000000-0000-4000-8000-000000000003') = 2,
                      'Fabio''s deletion has its own marker');

-- Each case runs alone and is rolled back; `state` is the SQLSTATE it must fail with.
-- Missing ids are b9...; Eva's are the b1..b4 ids above.
create temp table hostile_case (name text primary key, role text not null, who uuid, stmt text not null, state text not null);
\set fabio '''0f0f0f0f-0000-4000-8000-000000000012'''
insert into hostile_case values
  -- References to another account's rows answer as missing ones.
  ('return on Eva''s line, own sale', 'authenticated', :fabio,
   $$insert into public.sale_returns (sale_id, sale_item_id, quantity) values ('b2000000-0000-4000-8000-000000000011', 'b3000000-0000-4000-8000-000000000001', 1)$$, '23503'),
  ('return on a missing line, own sale', 'authenticated', :fabio,
   $$insert into public.sale_returns (sale_id, sale_item_id, quantity) values ('b2000000-0000-4000-8000-000000000011', 'b9000000-0000-4000-8000-000000000001', 1)$$, '23503'),
  ('return on own line under another own sale', 'authenticated', :fabio,
   $$insert into public.sale_returns (sale_id, sale_item_id, quantity) values ('b2000000-0000-4000-8000-000000000012', 'b3000000-0000-4000-8000-000000000011', 1)$$, '23503'),
  ('return on Eva''s sale and line', 'authenticated', :fabio,
   $$insert into public.sale_returns (sale_id, sale_item_id, quantity) values ('b2000000-0000-4000-8000-000000000001', 'b3000000-0000-4000-8000-000000000001', 1)$$, '23503'),
  ('return on a missing sale and line', 'authenticated', :fabio,
   $$insert into public.sale_returns (sale_id, sale_item_id, quantity) values ('b9000000-0000-4000-8000-000000000001', 'b9000000-0000-4000-8000-000000000002', 1)$$, '23503'),
  ('line into Eva''s pending sale', 'authenticated', :fabio,
   $$insert into public.sale_items (sale_id, product_name, quantity) values ('b2000000-0000-4000-8000-000000000002', 'x', 1)$$, '42501'),
  ('line into a missing sale', 'authenticated', :fabio,
   $$insert into public.sale_items (sale_id, product_name, quantity) values ('b9000000-0000-4000-8000-000000000001', 'x', 1)$$, '42501'),
  ('mark Eva''s sale paid', 'authenticated', :fabio, $$select public.mark_sale_paid('b2000000-0000-4000-8000-000000000002')$$, 'P0002'),
  ('mark a missing sale paid', 'authenticated', :fabio, $$select public.mark_sale_paid('b9000000-0000-4000-8000-000000000002')$$, 'P0002'),
  ('cancel Eva''s sale', 'authenticated', :fabio, $$select public.cancel_sale('b2000000-0000-4000-8000-000000000001', 'x')$$, 'P0002'),
  ('cancel a missing sale', 'authenticated', :fabio, $$select public.cancel_sale('b9000000-0000-4000-8000-000000000001', 'x')$$, 'P0002'),
  ('apply Eva''s return', 'authenticated', :fabio, $$select public.apply_sale_return('b4000000-0000-4000-8000-000000000001')$$, 'P0002'),
  ('apply a missing return', 'authenticated', :fabio, $$select public.apply_sale_return('b9000000-0000-4000-8000-000000000001')$$, 'P0002'),
  ('restock Eva''s product', 'authenticated', :fabio, $$select public.restock_product('b1000000-0000-4000-8000-000000000001', 5)$$, 'P0002'),
  ('restock a missing product', 'authenticated', :fabio, $$select public.restock_product('b9000000-0000-4000-8000-000000000001', 5)$$, 'P0002'),
  ('movement of Eva''s product', 'authenticated', :fabio,
   $$insert into public.stock_movements (user_id, product_id, quantity, kind) values ('0f0f0f0f-0000-4000-8000-000000000012', 'b1000000-0000-4000-8000-000000000001', 5, 'restock')$$, '42501'),
  ('movement of his own product', 'authenticated', :fabio,
   $$insert into public.stock_movements (user_id, product_id, quantity, kind) values ('0f0f0f0f-0000-4000-8000-000000000012', 'b1000000-0000-4000-8000-000000000011', 5, 'restock')$$, '42501'),
  ('write a tombstone', 'authenticated', :fabio,
   $$insert into public.product_tombstones (id, user_id, row_version) values ('b9000000-0000-4000-8000-000000000003', '0f0f0f0f-0000-4000-8000-000000000012', 1)$$, '42501'),
  ('erase Eva''s tombstone', 'authenticated', :fabio, $$delete from public.product_tombstones$$, '42501'),
  -- Settled sales change only through the functions.
  ('insert a sale already paid', 'authenticated', :fabio, $$insert into public.sales (status) values ('paid')$$, '23514'),
  ('insert a sale already cancelled', 'authenticated', :fabio, $$insert into public.sales (status) values ('cancelled')$$, '23514'),
  ('pending to paid by update', 'authenticated', :fabio,
   $$update public.sales set status = 'paid' where id = 'b2000000-0000-4000-8000-000000000012'$$, '23514'),
  ('paid to cancelled by update', 'authenticated', :fabio,
   $$update public.sales set status = 'cancelled' where id = 'b2000000-0000-4000-8000-000000000011'$$, '23514'),
  ('total of a paid sale', 'authenticated', :fabio,
   $$update public.sales set total = 1 where id = 'b2000000-0000-4000-8000-000000000011'$$, '23514'),
  ('delete a paid sale', 'authenticated', :fabio, $$delete from public.sales where id = 'b2000000-0000-4000-8000-000000000011'$$, '23514'),
  ('quantity of a paid line', 'authenticated', :fabio,
   $$update public.sale_items set quantity = 3 where id = 'b3000000-0000-4000-8000-000000000011'$$, '23514'),
  ('negative quantity of a paid line', 'authenticated', :fabio,
   $$update public.sale_items set quantity = -1 where id = 'b3000000-0000-4000-8000-000000000011'$$, '23514'),
  ('line moved out of a paid sale', 'authenticated', :fabio,
   $$update public.sale_items set sale_id = 'b2000000-0000-4000-8000-000000000012' where id = 'b3000000-0000-4000-8000-000000000011'$$, '23514'),
  ('units taken of a line', 'authenticated', :fabio,
   $c$do $x$ begin update public.sale_items set stock_units = 50 where id = 'b3000000-0000-4000-8000-000000000011';
     if (select stock_units from public.sale_items where id = 'b3000000-0000-4000-8000-000000000011') = 1 then raise sqlstate 'NMBR0'; end if; end $x$$c$, 'NMBR0'),
  ('line added to a paid sale', 'authenticated', :fabio,
   $$insert into public.sale_items (sale_id, product_name, quantity) values ('b2000000-0000-4000-8000-000000000011', 'x', 1)$$, '23514'),
  ('line deleted from a paid sale', 'authenticated', :fabio,
   $$delete from public.sale_items where id = 'b3000000-0000-4000-8000-000000000011'$$, '23514'),
  -- Sane values and bounded arguments.
  ('NaN price', 'authenticated', :fabio, $$insert into public.products (name, price) values ('x', 'NaN')$$, '23514'),
  ('NaN quantity', 'authenticated', :fabio,
   $$insert into public.sale_items (sale_id, product_name, quantity) values ('b2000000-0000-4000-8000-000000000012', 'x', 'NaN')$$, '23514'),
  ('NaN total', 'authenticated', :fabio, $$insert into public.sales (total) values ('NaN')$$, '23514'),
  ('NaN return amount', 'authenticated', :fabio,
   $$insert into public.sale_returns (sale_id, sale_item_id, quantity, amount) values ('b2000000-0000-4000-8000-000000000011', 'b3000000-0000-4000-8000-000000000011', 1, 'NaN')$$, '23514'),
  ('infinite price', 'authenticated', :fabio, $$insert into public.products (name, price) values ('x', 'Infinity')$$, '22003'),
  ('1001 payment methods', 'authenticated', :fabio,
   $$select * from public.mark_sales_paid(array['b2000000-0000-4000-8000-000000000012']::uuid[], array_fill('PIX'::text, array[1001]))$$, '22023'),
  ('1001 sale ids', 'authenticated', :fabio,
   $$select * from public.mark_sales_paid(array_fill('b2000000-0000-4000-8000-000000000012'::uuid, array[1001]))$$, '22023'),
  -- Internals stay internal.
  ('settle Eva''s sale directly', 'authenticated', :fabio,
   $$select public.settle_sales('0e0e0e0e-0000-4000-8000-000000000011', array['b2000000-0000-4000-8000-000000000002']::uuid[], null)$$, '42501'),
  ('next row version', 'authenticated', :fabio, $$select public.next_row_version('0e0e0e0e-0000-4000-8000-000000000011')$$, '42501'),
  ('trigger function', 'authenticated', :fabio, $$select public.touch_updated_at()$$, '42501'),
  ('setval of the row versions', 'authenticated', :fabio, $$select setval('public.row_version_seq', 1)$$, '42501'),
  ('setval of the movements', 'authenticated', :fabio, $$select setval('public.stock_movements_id_seq', 1)$$, '42501'),
  ('nextval of the releases', 'authenticated', :fabio, $$select nextval('public.app_releases_id_seq')$$, '42501'),
  ('write a release', 'authenticated', :fabio, $$insert into public.app_releases (version) values ('9.9.9')$$, '42501'),
  -- Anonymous callers.
  ('anon reads sales', 'anon', null, $$select * from public.sales$$, '42501'),
  ('anon writes a product', 'anon', null, $$insert into public.products (name) values ('x')$$, '42501'),
  ('anon reads movements', 'anon', null, $$select * from public.stock_movements$$, '42501'),
  ('anon reads tombstones', 'anon', null, $$select * from public.product_tombstones$$, '42501'),
  ('anon marks a sale', 'anon', null, $$select public.mark_sale_paid('b2000000-0000-4000-8000-000000000002')$$, '42501'),
  ('anon cancels', 'anon', null, $$select public.cancel_sale('b2000000-0000-4000-8000-000000000001', 'x')$$, '42501'),
  ('anon settles', 'anon', null,
   $$select public.settle_sales('0e0e0e0e-0000-4000-8000-000000000011', array['b2000000-0000-4000-8000-000000000002']::uuid[], null)$$, '42501'),
  ('anon setval', 'anon', null, $$select setval('public.row_version_seq', 1)$$, '42501'),
  ('anon setval of the releases', 'anon', null, $$select setval('public.app_releases_id_seq', 1)$$, '42501'),
  ('anon trigger function', 'anon', null, $$select public.keep_sale_paid()$$, '42501'),
  ('anon writes a release', 'anon', null, $$insert into public.app_releases (version) values ('9.9.9')$$, '42501');

do $$
declare
  c       record;
  v_state text;
  v_wrong text := '';
begin
  for c in select * from hostile_case order by name loop
    begin
      perform set_config('request.jwt.claims',
                         case when c.who is null then '' else json_build_object('sub', c.who, 'role', c.role)::text end, true);
      perform set_config('role', c.role, true);
      execute c.stmt;
      raise exception 'succeeded' using errcode = 'NMBR9';
    exception when others then
      get stacked diagnostics v_state = returned_sqlstate;
    end;
    if v_state <> c.state then
      v_wrong := v_wrong || format(E'\n  %s (%s): want %s, got %s', c.name, c.role, c.state,
                                   case v_state when 'NMBR9' then 'success' else v_state end);
    end if;
  end loop;
  if v_wrong <> '' then
    raise exception 'hostile cases not refused as expected:%', v_wrong;
  end if;
end;
$$;

-- Nothing of Eva's changed: stock as her own calls left it, her sales as they were.
select pg_temp.expect((select string_agg(stock::text, ',' order by id) from public.products
                        where user_id = '0e0e0e0e-0000-4000-8000-000000000011') = '8,20', 'Eva''s stock untouched');
select pg_temp.expect((select string_agg(status, ',' order by id) from public.sales
                        where user_id = '0e0e0e0e-0000-4000-8000-000000000011') = 'paid,pending,cancelled,paid', 'Eva''s sales untouched');

-- The grants clients hold on this system's tables, sequences and functions, exactly.
with objects as (
  select c.oid, c.relname as name, c.relkind from pg_class c
   where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'S')
), privileges as (
  select r.role, o.name, p.privilege
    from objects o
   cross join (values ('anon'), ('authenticated'), ('public')) as r(role)
   cross join (values ('SELECT'), ('INSERT'), ('UPDATE'), ('DELETE'), ('TRUNCATE'), ('REFERENCES'), ('TRIGGER'), ('USAGE')) as p(privilege)
   where (o.relkind = 'r' and p.privilege <> 'USAGE' and r.role <> 'public'
          and has_table_privilege(r.role, o.oid, p.privilege))
      or (o.relkind = 'S' and p.privilege in ('SELECT', 'UPDATE', 'USAGE') and r.role <> 'public'
          and has_sequence_privilege(r.role, o.oid, p.privilege))
  union all
  select r.role, f.proname, 'EXECUTE'
    from pg_proc f
   cross join (values ('anon'), ('authenticated')) as r(role)
   where f.pronamespace = 'public'::regnamespace and has_function_privilege(r.role, f.oid, 'EXECUTE')
), held as (
  select string_agg(role || ' ' || privilege || ' ' || name, E'\n' order by role, name, privilege) as text from privileges
)
select pg_temp.expect((select text from held) = $$anon SELECT app_release_payload_chunks
anon SELECT app_releases
authenticated SELECT app_release_payload_chunks
authenticated SELECT app_releases
authenticated EXECUTE apply_sale_return
authenticated EXECUTE cancel_sale
authenticated SELECT customer_tombstones
authenticated DELETE customers
authenticated INSERT customers
authenticated SELECT customers
authenticated UPDATE customers
authenticated EXECUTE is_client_write
authenticated EXECUTE mark_sale_paid
authenticated EXECUTE mark_sales_paid
authenticated INSERT order_events
authenticated SELECT order_events
authenticated INSERT order_payments
authenticated SELECT order_payments
authenticated INSERT orders
authenticated SELECT orders
authenticated UPDATE orders
authenticated SELECT product_tombstones
authenticated DELETE products
authenticated INSERT products
authenticated SELECT products
authenticated UPDATE products
authenticated EXECUTE restock_product
authenticated DELETE sale_items
authenticated INSERT sale_items
authenticated SELECT sale_items
authenticated UPDATE sale_items
authenticated INSERT sale_returns
authenticated SELECT sale_returns
authenticated UPDATE sale_returns
authenticated DELETE sales
authenticated INSERT sales
authenticated SELECT sales
authenticated UPDATE sales
authenticated SELECT stock_movements$$, 'clients hold exactly the expected grants: ' || (select text from held));
