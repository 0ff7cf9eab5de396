-- Customers and the buyer of a sale, after the migrations: each account reads, writes,
-- deletes and takes over only its own customers; tombstones per account; the rows of
-- before_20261218120000_customers.sql kept. The stand-in runs the same cases
-- (tests/devserver/customers_test.cpp). Every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1
\ir helpers.sql

insert into auth.users (id, email) values
  ('c1c1c1c1-0000-4000-8000-000000000051', 'carla@example.com'),
  ('d2d2d2d2-0000-4000-8000-000000000052', 'davi@example.com');

-- The older cloud's rows are all there, naming no buyer.
select pg_temp.expect((select count(*) from public.sales where user_id = 'cececece-0000-4000-8000-000000000051'
                         and buyer_document = '' and buyer_name = '') = 2, 'older sales kept, without buyer');
select pg_temp.expect((select count(*) from public.sale_items where id = 'ce300000-0000-4000-8000-000000000001') = 1,
                      'older line kept');
select pg_temp.expect((select name from public.products where id = 'ce100000-0000-4000-8000-000000000001') = 'Banner',
                      'older product kept');

-- own customer: Carla writes and reads her customers; the service sets the version and the stamps.
begin;
set local role authenticated;
select pg_temp.act_as('c1c1c1c1-0000-4000-8000-000000000051');
insert into public.customers (id, user_id, name, document, phone, created_at) values
  ('c1000000-0000-4000-8000-000000000001', 'c1c1c1c1-0000-4000-8000-000000000051', 'Ana Souza', '52998224725',
   '(11) 98765-4321', '2000-01-01T00:00:00Z'),
  ('c1000000-0000-4000-8000-000000000002', 'c1c1c1c1-0000-4000-8000-000000000051', 'Bruno Lima', '12ABC34501DE35', '', default);
select pg_temp.expect((select count(*) from public.customers) = 2, 'own customers are read');
select pg_temp.expect((select min(row_version) from public.customers) > 0, 'customers get row versions');
select pg_temp.expect((select created_at from public.customers where id = 'c1000000-0000-4000-8000-000000000001')
                        > now() - interval '1 hour', 'created_at is the service''s');
-- foreign owner: a row for another account is refused.
select pg_temp.expect_error($$insert into public.customers (id, user_id, name) values
  ('c1000000-0000-4000-8000-000000000009', 'd2d2d2d2-0000-4000-8000-000000000052', 'Alheio')$$, '42501');
-- bad document: only the stored forms of CPF and CNPJ.
select pg_temp.expect_error($$insert into public.customers (id, user_id, name, document) values
  ('c1000000-0000-4000-8000-000000000008', 'c1c1c1c1-0000-4000-8000-000000000051', 'X', '529.982.247-25')$$, '23514');
select pg_temp.expect_error($$insert into public.customers (id, user_id, name, document) values
  ('c1000000-0000-4000-8000-000000000008', 'c1c1c1c1-0000-4000-8000-000000000051', 'X', '12abc34501de35')$$, '23514');
select pg_temp.expect_error($$insert into public.customers (id, user_id, name) values
  ('c1000000-0000-4000-8000-000000000008', 'c1c1c1c1-0000-4000-8000-000000000051', '  ')$$, '23514');
commit;

-- other account: Davi reads, changes, deletes and takes over none of Carla's customers.
begin;
set local role authenticated;
select pg_temp.act_as('d2d2d2d2-0000-4000-8000-000000000052');
insert into public.customers (id, user_id, name) values
  ('d2000000-0000-4000-8000-000000000001', 'd2d2d2d2-0000-4000-8000-000000000052', 'Cliente do Davi');
select pg_temp.expect((select count(*) from public.customers) = 1, 'customers of another account are invisible');
with changed as (update public.customers set name = 'invadido' where id = 'c1000000-0000-4000-8000-000000000001' returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'update reaches no foreign customer');
with gone as (delete from public.customers where id = 'c1000000-0000-4000-8000-000000000002' returning id)
select pg_temp.expect((select count(*) from gone) = 0, 'delete reaches no foreign customer');
-- takeover: an upsert on another account's id fails; a plain insert finds the id taken.
select pg_temp.expect_error($$insert into public.customers (id, user_id, name) values
  ('c1000000-0000-4000-8000-000000000001', 'd2d2d2d2-0000-4000-8000-000000000052', 'x')
  on conflict (id) do update set name = excluded.name$$, '42501');
select pg_temp.expect_error($$insert into public.customers (id, user_id, name) values
  ('c1000000-0000-4000-8000-000000000001', 'd2d2d2d2-0000-4000-8000-000000000052', 'x')$$, '23505');
-- handing over: his own customer cannot be moved to another account.
select pg_temp.expect_error($$update public.customers set user_id = 'c1c1c1c1-0000-4000-8000-000000000051'
  where id = 'd2000000-0000-4000-8000-000000000001'$$, '42501');
commit;

-- anonymous: nothing at all.
begin;
set local role anon;
select pg_temp.expect_error($$select count(*) from public.customers$$, '42501');
select pg_temp.expect_error($$select count(*) from public.customer_tombstones$$, '42501');
commit;

select pg_temp.expect((select name || '/' || document from public.customers where id = 'c1000000-0000-4000-8000-000000000001')
                        = 'Ana Souza/52998224725', 'another account''s writes left the customer alone');

-- tombstones: a deletion leaves a marker its account reads incrementally; another account
-- reusing the id gets its own row and leaves the marker alone; recreating clears it.
begin;
set local role authenticated;
select pg_temp.act_as('c1c1c1c1-0000-4000-8000-000000000051');
delete from public.customers where id = 'c1000000-0000-4000-8000-000000000002';
select pg_temp.expect((select row_version from public.customer_tombstones where id = 'c1000000-0000-4000-8000-000000000002')
                        > (select max(row_version) from public.customers), 'the tombstone takes a newer version');
commit;
begin;
set local role authenticated;
select pg_temp.act_as('d2d2d2d2-0000-4000-8000-000000000052');
select pg_temp.expect((select count(*) from public.customer_tombstones) = 0, 'tombstones of another account are invisible');
insert into public.customers (id, user_id, name) values
  ('c1000000-0000-4000-8000-000000000002', 'd2d2d2d2-0000-4000-8000-000000000052', 'Mesmo id');
commit;
select pg_temp.expect((select count(*) from public.customer_tombstones where id = 'c1000000-0000-4000-8000-000000000002'
                         and user_id = 'c1c1c1c1-0000-4000-8000-000000000051') = 1, 'Carla''s tombstone stays');
begin;
set local role authenticated;
select pg_temp.act_as('d2d2d2d2-0000-4000-8000-000000000052');
delete from public.customers where id = 'c1000000-0000-4000-8000-000000000002';
insert into public.customers (id, user_id, name) values
  ('c1000000-0000-4000-8000-000000000002', 'd2d2d2d2-0000-4000-8000-000000000052', 'De volta');
select pg_temp.expect((select count(*) from public.customer_tombstones) = 0, 'recreating clears the own tombstone');
commit;

-- the buyer of a sale: checked like a customer's document, fixed once the sale is settled.
begin;
set local role authenticated;
select pg_temp.act_as('c1c1c1c1-0000-4000-8000-000000000051');
insert into public.sales (id, user_id, total, status, buyer_document, buyer_name) values
  ('c1200000-0000-4000-8000-000000000001', 'c1c1c1c1-0000-4000-8000-000000000051', 10, 'pending', '12ABC34501DE35', 'Bruno Lima');
select pg_temp.expect_error($$insert into public.sales (id, user_id, total, status, buyer_document) values
  ('c1200000-0000-4000-8000-000000000002', 'c1c1c1c1-0000-4000-8000-000000000051', 10, 'pending', '123')$$, '23514');
select public.mark_sale_paid('c1200000-0000-4000-8000-000000000001', 'PIX');
update public.sales set buyer_document = '52998224725', buyer_name = 'Outro'
 where id = 'c1200000-0000-4000-8000-000000000001';
select pg_temp.expect((select buyer_document || '/' || buyer_name from public.sales
                        where id = 'c1200000-0000-4000-8000-000000000001') = '12ABC34501DE35/Bruno Lima',
                      'the buyer of a paid sale stays');
commit;
