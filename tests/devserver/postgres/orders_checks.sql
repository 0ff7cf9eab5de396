-- Production orders, their payments and events, after the migrations: each account reads and
-- writes only its own; payments and events belong to an order of the same account and are
-- only added; an order names only its own account's customer; the checks on codes, amounts
-- and lengths; a new payment or event moves its order's row_version; the rows of
-- before_20261218150000_orders.sql kept. The stand-in runs the same cases
-- (tests/devserver/orders_test.cpp). Every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1
\ir helpers.sql

insert into auth.users (id, email) values
  ('0e0e0e0e-0000-4000-8000-000000000071', 'paula@example.com'),
  ('0f0f0f0f-0000-4000-8000-000000000072', 'rui@example.com');

-- older cloud: its customer and sale stay, and the account adds an order naming the customer.
select pg_temp.expect((select name from public.customers where id = '0d100000-0000-4000-8000-000000000001')
                        = 'Cliente antigo', 'older customer kept');
select pg_temp.expect((select status from public.sales where id = '0d200000-0000-4000-8000-000000000001') = 'paid',
                      'older sale kept');
begin;
set local role authenticated;
select pg_temp.act_as('0d0d0d0d-0000-4000-8000-000000000061');
insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_id, customer_name, subtotal, total)
values ('0d300000-0000-4000-8000-000000000001', '0d0d0d0d-0000-4000-8000-000000000061', 'AB-1', '2026-12-18T09:00:00',
        '2026-12-20T17:00:00', '2026-12-18T09:00:00', '0d100000-0000-4000-8000-000000000001', 'Cliente antigo', 50, 50);
commit;

-- own rows: Paula writes and reads her order, its deposit and its history.
begin;
set local role authenticated;
select pg_temp.act_as('0e0e0e0e-0000-4000-8000-000000000071');
insert into public.customers (id, user_id, name) values
  ('0e100000-0000-4000-8000-000000000001', '0e0e0e0e-0000-4000-8000-000000000071', 'Ana Souza');
insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_id, customer_name,
                           items_json, subtotal, discount, total, paid, created_at)
values ('0e300000-0000-4000-8000-000000000001', '0e0e0e0e-0000-4000-8000-000000000071', 'K7-1', '2026-12-18T09:00:00',
        '2026-12-20T17:00:00', '2026-12-18T09:00:00', '0e100000-0000-4000-8000-000000000001', 'Ana Souza',
        '[{"name":"Banner"}]', 100, 10, 90, 45, '2000-01-01T00:00:00Z');
select pg_temp.expect((select created_at from public.orders where id = '0e300000-0000-4000-8000-000000000001')
                        > now() - interval '1 hour', 'created_at is the service''s');
select pg_temp.expect((select row_version from public.orders where id = '0e300000-0000-4000-8000-000000000001') > 0,
                      'orders get row versions');
commit;
-- A new event moves the order's version (a later transaction: the versions are handed out per
-- transaction in order).
create temporary table order_version as
  select row_version as v from public.orders where id = '0e300000-0000-4000-8000-000000000001';
grant select on order_version to authenticated;
begin;
set local role authenticated;
select pg_temp.act_as('0e0e0e0e-0000-4000-8000-000000000071');
insert into public.order_payments (id, user_id, order_id, received_at, kind, method, amount) values
  ('0e400000-0000-4000-8000-000000000001', '0e0e0e0e-0000-4000-8000-000000000071', '0e300000-0000-4000-8000-000000000001',
   '2026-12-18T09:00:00', 'sinal', 'PIX', 45);
insert into public.order_events (id, user_id, order_id, at, from_status, to_status, operator_name) values
  ('0e500000-0000-4000-8000-000000000001', '0e0e0e0e-0000-4000-8000-000000000071', '0e300000-0000-4000-8000-000000000001',
   '2026-12-18T09:00:00', null, 'aguardando_arte', 'Caixa');
select pg_temp.expect((select row_version from public.orders where id = '0e300000-0000-4000-8000-000000000001')
                        > (select v from order_version), 'a new payment or event moves its order''s version');
select pg_temp.expect((select row_version from public.orders where id = '0e300000-0000-4000-8000-000000000001')
                        > (select row_version from public.order_events where id = '0e500000-0000-4000-8000-000000000001'),
                      'the order''s version passes its newest event''s');
-- bad codes, amounts and lengths.
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status, status_at, customer_name)
  values ('0e300000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', 'K7-9', now(), now(), 'perdido', now(), 'X')$$, '23514');
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name, subtotal, discount, total)
  values ('0e300000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', 'K7-9', now(), now(), now(), 'X', 10, 20, -10)$$, '23514');
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name, subtotal, total)
  values ('0e300000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', 'K7-9', now(), now(), now(), 'X', 10, 9)$$, '23514');
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name)
  values ('0e300000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', 'K7-9', now(), now(), now(), '  ')$$, '23514');
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name, notes)
  values ('0e300000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', 'K7-9', now(), now(), now(), 'X', repeat('a', 2001))$$, '23514');
select pg_temp.expect_error($$insert into public.order_payments (id, user_id, order_id, received_at, kind, method, amount)
  values ('0e400000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', '0e300000-0000-4000-8000-000000000001', now(), 'troco', 'PIX', 5)$$, '23514');
select pg_temp.expect_error($$insert into public.order_payments (id, user_id, order_id, received_at, kind, method, amount)
  values ('0e400000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', '0e300000-0000-4000-8000-000000000001', now(), 'sinal', 'PIX', 0)$$, '23514');
select pg_temp.expect_error($$insert into public.order_events (id, user_id, order_id, at, to_status)
  values ('0e500000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', '0e300000-0000-4000-8000-000000000001', now(), 'sumido')$$, '23514');
select pg_temp.expect_error($$insert into public.order_events (id, user_id, order_id, at, to_status, note)
  values ('0e500000-0000-4000-8000-000000000009', '0e0e0e0e-0000-4000-8000-000000000071', '0e300000-0000-4000-8000-000000000001', now(), 'pronto', repeat('a', 501))$$, '23514');
-- append-only: payments and events are neither changed nor deleted; orders are not deleted.
select pg_temp.expect_error($$update public.order_payments set amount = 1 where id = '0e400000-0000-4000-8000-000000000001'$$, '42501');
select pg_temp.expect_error($$delete from public.order_events where id = '0e500000-0000-4000-8000-000000000001'$$, '42501');
select pg_temp.expect_error($$delete from public.orders where id = '0e300000-0000-4000-8000-000000000001'$$, '42501');
update public.orders set status = 'em_producao' where id = '0e300000-0000-4000-8000-000000000001';
commit;

-- other account: Rui reads, changes and references none of Paula's rows.
begin;
set local role authenticated;
select pg_temp.act_as('0f0f0f0f-0000-4000-8000-000000000072');
select pg_temp.expect((select count(*) from public.orders) = 0, 'orders of another account are invisible');
select pg_temp.expect((select count(*) from public.order_payments) = 0, 'payments of another account are invisible');
select pg_temp.expect((select count(*) from public.order_events) = 0, 'events of another account are invisible');
with changed as (update public.orders set status = 'cancelado' where id = '0e300000-0000-4000-8000-000000000001' returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'update reaches no foreign order');
-- takeover: an upsert on another account's id fails; a plain insert finds the id taken.
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name)
  values ('0e300000-0000-4000-8000-000000000001', '0f0f0f0f-0000-4000-8000-000000000072', 'X-1', now(), now(), now(), 'x')
  on conflict (id) do update set status = 'cancelado'$$, '42501');
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name)
  values ('0e300000-0000-4000-8000-000000000001', '0f0f0f0f-0000-4000-8000-000000000072', 'X-1', now(), now(), now(), 'x')$$, '23505');
-- foreign owner, foreign order, foreign customer.
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name)
  values ('0f300000-0000-4000-8000-000000000002', '0e0e0e0e-0000-4000-8000-000000000071', 'X-2', now(), now(), now(), 'x')$$, '42501');
select pg_temp.expect_error($$insert into public.order_payments (id, user_id, order_id, received_at, kind, method, amount)
  values ('0f400000-0000-4000-8000-000000000001', '0f0f0f0f-0000-4000-8000-000000000072', '0e300000-0000-4000-8000-000000000001', now(), 'estorno', 'PIX', 45)$$, '42501');
select pg_temp.expect_error($$insert into public.order_events (id, user_id, order_id, at, to_status)
  values ('0f500000-0000-4000-8000-000000000001', '0f0f0f0f-0000-4000-8000-000000000072', '0e300000-0000-4000-8000-000000000001', now(), 'cancelado')$$, '42501');
select pg_temp.expect_error($$insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_id, customer_name)
  values ('0f300000-0000-4000-8000-000000000003', '0f0f0f0f-0000-4000-8000-000000000072', 'X-3', now(), now(), now(),
          '0e100000-0000-4000-8000-000000000001', 'x')$$, '42501');
-- his own order cannot be handed over, nor pointed at Paula's customer later.
insert into public.orders (id, user_id, number, ordered_at, due_at, status_at, customer_name)
  values ('0f300000-0000-4000-8000-000000000004', '0f0f0f0f-0000-4000-8000-000000000072', 'X-4', now(), now(), now(), 'Dele');
select pg_temp.expect_error($$update public.orders set customer_id = '0e100000-0000-4000-8000-000000000001'
  where id = '0f300000-0000-4000-8000-000000000004'$$, '42501');
select pg_temp.expect_error($$update public.orders set user_id = '0e0e0e0e-0000-4000-8000-000000000071'
  where id = '0f300000-0000-4000-8000-000000000004'$$, '42501');
commit;

-- anonymous: nothing at all.
begin;
set local role anon;
select pg_temp.expect_error($$select count(*) from public.orders$$, '42501');
select pg_temp.expect_error($$select count(*) from public.order_payments$$, '42501');
select pg_temp.expect_error($$select count(*) from public.order_events$$, '42501');
commit;

select pg_temp.expect((select status || '/' || paid from public.orders where id = '0e300000-0000-4000-8000-000000000001')
                        = 'em_producao/45.00', 'another account''s writes left the order alone');
select pg_temp.expect((select count(*) from public.order_payments where order_id = '0e300000-0000-4000-8000-000000000001') = 1,
                      'no foreign payment on the order');
-- a customer deleted leaves its orders, without the reference.
begin;
set local role authenticated;
select pg_temp.act_as('0e0e0e0e-0000-4000-8000-000000000071');
delete from public.customers where id = '0e100000-0000-4000-8000-000000000001';
select pg_temp.expect((select customer_id is null and customer_name = 'Ana Souza' from public.orders
                        where id = '0e300000-0000-4000-8000-000000000001'), 'order kept without its deleted customer');
commit;
