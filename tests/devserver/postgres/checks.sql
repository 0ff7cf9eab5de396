-- Applied after the migrations, as the superuser; every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1

insert into auth.users (id, email) values
  ('aaaaaaaa-0000-4000-8000-000000000001', 'ana@example.com'),
  ('bbbbbbbb-0000-4000-8000-000000000002', 'bruno@example.com');

\ir helpers.sql

-- Ana's catalogue and one pending sale: 2 units of a tracked product, 3 of an untracked one.
begin;
set local role authenticated;
select pg_temp.act_as('aaaaaaaa-0000-4000-8000-000000000001');
insert into public.products (id, user_id, code, name, price, stock, track_stock)
values ('10000000-0000-4000-8000-000000000001', 'aaaaaaaa-0000-4000-8000-000000000001', '789', 'Caneca', 25.9, 10, true),
       ('10000000-0000-4000-8000-000000000002', 'aaaaaaaa-0000-4000-8000-000000000001', null, 'Lona m²', 70, 0, false);
insert into public.sales (id, user_id, created_at, subtotal, discount, total, paid_amount, change_amount, payment_method, status, fiscal_status)
values ('20000000-0000-4000-8000-000000000001', 'aaaaaaaa-0000-4000-8000-000000000001', '2025-03-07T14:05:09',
        261.80, 0, 261.80, 300, 38.20, 'Dinheiro', 'pending', 'LOCAL');
insert into public.sale_items (id, sale_id, product_id, product_code, product_name, quantity, unit_price, subtotal, unit_type, created_at)
values ('30000000-0000-4000-8000-000000000001', '20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001',
        '789', 'Caneca', 2, 25.9, 51.8, 'unit', '2000-01-01T00:00:00Z'),
       ('30000000-0000-4000-8000-000000000002', '20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000002',
        null, 'Lona m²', 3, 70, 210, 'sqm', default);
select pg_temp.expect((select created_at from public.sale_items where id = '30000000-0000-4000-8000-000000000001') > now() - interval '1 hour',
                      'sale_items.created_at is set by the service');
select pg_temp.expect((select created_at::text from public.sales where id = '20000000-0000-4000-8000-000000000001') = '2025-03-07 14:05:09',
                      'the sale keeps the shop''s local time');
select pg_temp.expect((select price::text from public.products where id = '10000000-0000-4000-8000-000000000001') = '25.90',
                      'amounts are exact numerics');
-- Rows for someone else are refused.
select pg_temp.expect_error($$insert into public.products (id, user_id, name) values
  ('10000000-0000-4000-8000-000000000009', 'bbbbbbbb-0000-4000-8000-000000000002', 'Alheio')$$, '42501');
select pg_temp.expect_error($$insert into public.sales (id, user_id, status) values
  ('20000000-0000-4000-8000-000000000009', 'aaaaaaaa-0000-4000-8000-000000000001', 'cancelled')$$, '23514');
commit;

-- Bruno sees and changes nothing of Ana's.
begin;
set local role authenticated;
select pg_temp.act_as('bbbbbbbb-0000-4000-8000-000000000002');
select pg_temp.expect((select count(*) from public.products) = 0, 'products of another user are invisible');
select pg_temp.expect((select count(*) from public.sales) = 0, 'sales of another user are invisible');
select pg_temp.expect((select count(*) from public.sale_items) = 0, 'sale lines of another user are invisible');
with changed as (update public.products set name = 'invadido', stock = 0 returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'update reaches no foreign row');
with gone as (delete from public.sales returning id)
select pg_temp.expect((select count(*) from gone) = 0, 'delete reaches no foreign row');
select pg_temp.expect_error($$insert into public.products (id, user_id, name) values
  ('10000000-0000-4000-8000-000000000001', 'bbbbbbbb-0000-4000-8000-000000000002', 'x')
  on conflict (id) do update set name = excluded.name$$, '42501');
select pg_temp.expect_error($$insert into public.sale_items (id, sale_id, product_name) values
  ('30000000-0000-4000-8000-000000000009', '20000000-0000-4000-8000-000000000001', 'x')$$, '42501');
select pg_temp.expect_error($$select public.restock_product('10000000-0000-4000-8000-000000000001', 5, null)$$, 'P0002');
select pg_temp.expect_error($$select public.mark_sale_paid('20000000-0000-4000-8000-000000000001', 'PIX')$$, 'P0002');
commit;

-- Nothing of Ana's changed.
select pg_temp.expect((select name || '/' || stock from public.products where id = '10000000-0000-4000-8000-000000000001') = 'Caneca/10',
                      'another user''s update left the row alone');
select pg_temp.expect((select count(*) from public.sales where user_id = 'aaaaaaaa-0000-4000-8000-000000000001') = 1,
                      'another user''s delete left the sale');

-- Restock adds; only positive quantities.
begin;
set local role authenticated;
select pg_temp.act_as('aaaaaaaa-0000-4000-8000-000000000001');
select pg_temp.expect(public.restock_product('10000000-0000-4000-8000-000000000001', 5, 'Reposição Nimbra Fiscal') = 15,
                      'restock returns the new stock');
select pg_temp.expect_error($$select public.restock_product('10000000-0000-4000-8000-000000000001', 0, null)$$, '22023');
select pg_temp.expect((select stock from public.products where id = '10000000-0000-4000-8000-000000000001') = 15,
                      'restock of 5 on 10 gives 15');
commit;

-- mark_sale_paid twice takes the stock out once.
begin;
set local role authenticated;
select pg_temp.act_as('aaaaaaaa-0000-4000-8000-000000000001');
select pg_temp.expect(public.mark_sale_paid('20000000-0000-4000-8000-000000000001', 'Dinheiro'), 'first mark pays the sale');
commit;
begin;
set local role authenticated;
select pg_temp.act_as('aaaaaaaa-0000-4000-8000-000000000001');
select pg_temp.expect(not public.mark_sale_paid('20000000-0000-4000-8000-000000000001', 'Dinheiro'), 'second mark changes nothing');
select pg_temp.expect((select stock from public.products where id = '10000000-0000-4000-8000-000000000001') = 13,
                      'the tracked product lost 2 units once');
select pg_temp.expect((select stock from public.products where id = '10000000-0000-4000-8000-000000000002') = 0,
                      'the untracked product kept its stock');
select pg_temp.expect((select status from public.sales where id = '20000000-0000-4000-8000-000000000001') = 'paid', 'the sale is paid');
-- A paid sale cannot go back to pending (that would let a later mark take stock out again).
update public.sales set status = 'pending', paid_amount = 301 where id = '20000000-0000-4000-8000-000000000001';
select pg_temp.expect((select status || '/' || paid_amount from public.sales where id = '20000000-0000-4000-8000-000000000001') = 'paid/301.00',
                      'a paid sale stays paid while other columns change');
select pg_temp.expect((select count(*) from public.stock_movements) = 2, 'one restock and one sale movement');
commit;

-- Anonymous callers: no user tables; only enabled releases and their chunks.
insert into public.app_releases (id, version, payload_gzip_b64, payload_sha256, payload_chunk_count, enabled, published_at)
values (1, '2.7.2', '', 'abc', 2, true, now() - interval '1 day'),
       (2, '2.7.3', 'x', 'def', 0, false, now()),
       (3, '2.7.2-beta', 'y', 'ghi', 0, true, now());
update public.app_releases set channel = 'beta' where id = 3;
select setval(pg_get_serial_sequence('public.app_releases', 'id'), 100);
insert into public.app_release_payload_chunks (release_id, chunk_index, data)
values (1, 0, 'H4sI'), (1, 1, 'AAAA'), (2, 0, 'secret');
select pg_temp.expect_error($$insert into public.app_releases (version) values ('a/b')$$, '23514');

begin;
set local role anon;
select pg_temp.expect_error('select * from public.products', '42501');
select pg_temp.expect_error('select public.restock_product(''10000000-0000-4000-8000-000000000001'', 1, null)', '42501');
select pg_temp.expect_error($$insert into public.app_releases (version) values ('9.9.9')$$, '42501');
select pg_temp.expect((select string_agg(version, ',') from (
    select version from public.app_releases
     where channel = 'stable' and platform = 'windows-x64' and enabled = true
     order by published_at desc limit 1) r) = '2.7.2', 'the launcher''s query finds the newest enabled stable release');
select pg_temp.expect((select string_agg(data, '' order by chunk_index) from public.app_release_payload_chunks where release_id = 1) = 'H4sIAAAA',
                      'chunks of an enabled release are readable in order');
select pg_temp.expect((select count(*) from public.app_release_payload_chunks where release_id = 2) = 0,
                      'chunks of a disabled release are hidden');
commit;
