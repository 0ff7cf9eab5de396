-- After the migrations, the rows of before_20261217120000_books_integrity.sql: nothing lost,
-- the units each old line took recorded from the movements, and the cancellations then put
-- back exactly what the old rule took out.
\set ON_ERROR_STOP 1
\set QUIET 1
\ir helpers.sql

select pg_temp.expect((select count(*) from public.sales where user_id = 'abababab-0000-4000-8000-000000000031') = 3, 'sales kept');
select pg_temp.expect((select count(*) from public.sale_items where id::text like 'ab300000%') = 5, 'lines kept, the NaN ones too');
select pg_temp.expect((select count(*) from public.sale_returns where id::text like 'ab400000%' and applied) = 1, 'return kept, applied');
select pg_temp.expect((select count(*) from public.product_tombstones where id = 'ab100000-0000-4000-8000-000000000002'
                         and user_id = 'abababab-0000-4000-8000-000000000031') = 1, 'tombstone kept');
select pg_temp.expect((select string_agg(coalesce(stock_units::text, '-'), ',' order by id) from public.sale_items
                        where id::text like 'ab300000%') = '1,0,2,-,-', 'units from the old movements: 0.4 + 0.4 took 1, on the first line');

begin;
set local role authenticated;
select pg_temp.act_as('abababab-0000-4000-8000-000000000031');
select public.cancel_sale('ab200000-0000-4000-8000-000000000001', 'Cancelada após a migração');
select pg_temp.expect((select stock from public.products where id = 'ab100000-0000-4000-8000-000000000001') = 9,
                      'the unit the old rule took for 0.4 + 0.4 comes back');
select public.cancel_sale('ab200000-0000-4000-8000-000000000002', 'Cancelada após a migração');
select pg_temp.expect((select stock from public.products where id = 'ab100000-0000-4000-8000-000000000001') = 10,
                      '2 taken, 1 returned: 1 comes back');
select pg_temp.expect(public.mark_sale_paid('ab200000-0000-4000-8000-000000000003'), 'a sale with an old NaN line can be paid');
select pg_temp.expect((select stock from public.products where id = 'ab100000-0000-4000-8000-000000000001') = 10,
                      'a NaN quantity takes nothing');
commit;
