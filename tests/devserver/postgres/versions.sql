-- Row versions and tombstones, after the migrations, as the superuser; run in the session of
-- checks.sql, whose helper functions it uses.
\set ON_ERROR_STOP 1
\set QUIET 1

-- Rows made before the migration were numbered, each with its own number.
select pg_temp.expect((select count(*) from public.products where id = '40000000-0000-4000-8000-000000000001' and row_version > 0) = 1,
                      'an older product got a row version');
select pg_temp.expect((select count(*) from public.sale_items where id = '60000000-0000-4000-8000-000000000001' and row_version > 0) = 1,
                      'an older sale line got a row version');
select pg_temp.expect((select count(distinct row_version) = count(*) from (
    select row_version from public.products union all select row_version from public.sales
    union all select row_version from public.sale_items) v), 'row versions are unique across the tables');

create temp table seen (what text primary key, v bigint);
grant all on seen to authenticated;

-- Every insert and update takes a higher number; a number sent by the client is ignored.
begin;
set local role authenticated;
select pg_temp.act_as('aaaaaaaa-0000-4000-8000-000000000001');
insert into seen select 'before', max(row_version) from public.products;
insert into public.products (id, user_id, name, row_version)
values ('10000000-0000-4000-8000-000000000005', 'aaaaaaaa-0000-4000-8000-000000000001', 'Novo', 1);
select pg_temp.expect((select row_version from public.products where id = '10000000-0000-4000-8000-000000000005')
                      > (select v from seen where what = 'before'), 'an insert takes the next number, not the one sent');
insert into seen select 'inserted', row_version from public.products where id = '10000000-0000-4000-8000-000000000005';
update public.products set name = 'Novo 2' where id = '10000000-0000-4000-8000-000000000005';
select pg_temp.expect((select row_version from public.products where id = '10000000-0000-4000-8000-000000000005')
                      > (select v from seen where what = 'inserted'), 'an update takes a higher number');
insert into seen select 'sale', row_version from public.sales where id = '20000000-0000-4000-8000-000000000001';
update public.sales set paid_amount = 302 where id = '20000000-0000-4000-8000-000000000001';
select pg_temp.expect((select row_version from public.sales where id = '20000000-0000-4000-8000-000000000001')
                      > (select v from seen where what = 'sale'), 'a changed sale takes a higher number');
select pg_temp.expect((select count(*) from public.products where row_version > (select v from seen where what = 'inserted')) = 1,
                      'row_version > n finds exactly what changed since n');
-- Restocking changes a product: it comes down again.
insert into seen select 'restock', row_version from public.products where id = '10000000-0000-4000-8000-000000000005';
select public.restock_product('10000000-0000-4000-8000-000000000005', 1, null);
select pg_temp.expect((select row_version from public.products where id = '10000000-0000-4000-8000-000000000005')
                      > (select v from seen where what = 'restock'), 'a restock takes a higher number');
-- Deleting leaves a tombstone numbered after everything before it.
delete from public.products where id = '10000000-0000-4000-8000-000000000005';
select pg_temp.expect((select row_version from public.product_tombstones where id = '10000000-0000-4000-8000-000000000005')
                      > (select max(row_version) from public.products), 'a deletion leaves a later-numbered tombstone');
-- Clients cannot write tombstones or take numbers themselves.
select pg_temp.expect_error($$insert into public.product_tombstones (id, user_id, row_version)
  values ('10000000-0000-4000-8000-000000000007', 'aaaaaaaa-0000-4000-8000-000000000001', 1)$$, '42501');
select pg_temp.expect_error($$delete from public.product_tombstones$$, '42501');
select pg_temp.expect_error($$select nextval('public.row_version_seq')$$, '42501');
select pg_temp.expect_error($$select public.next_row_version(null)$$, '42501');
commit;

-- Bruno sees none of Ana's tombstones or versions.
begin;
set local role authenticated;
select pg_temp.act_as('bbbbbbbb-0000-4000-8000-000000000002');
select pg_temp.expect((select count(*) from public.product_tombstones) = 0, 'tombstones of another user are invisible');
select pg_temp.expect((select count(*) from public.products where row_version > 0) = 0, 'versions of another user are invisible');
commit;
begin;
set local role anon;
select pg_temp.expect_error('select * from public.product_tombstones', '42501');
commit;

-- Creating the product again under its id clears its tombstone.
begin;
set local role authenticated;
select pg_temp.act_as('aaaaaaaa-0000-4000-8000-000000000001');
insert into public.products (id, user_id, name)
values ('10000000-0000-4000-8000-000000000005', 'aaaaaaaa-0000-4000-8000-000000000001', 'De volta');
select pg_temp.expect((select count(*) from public.product_tombstones where id = '10000000-0000-4000-8000-000000000005') = 0,
                      'a product created again is no longer deleted');
commit;
