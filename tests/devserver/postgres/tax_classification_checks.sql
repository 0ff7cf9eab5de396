-- After the migrations: the rows of before_20261218130000_product_tax_classification.sql kept,
-- unclassified; the owner writes and reads the classification and the NFC-e answer; another
-- account reaches none of them. Every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1
\ir helpers.sql

select pg_temp.expect((select count(*) from public.products where user_id = 'cdcdcdcd-0000-4000-8000-000000000041') = 2, 'products kept');
select pg_temp.expect((select string_agg(name || ':' || ncm || cfop || csosn_cst || cest || origin || commercial_unit || gtin, ',' order by name)
                         from public.products where user_id = 'cdcdcdcd-0000-4000-8000-000000000041') = 'Caneca:,Lona 440g:',
                      'older products are unclassified, not null');
select pg_temp.expect((select access_key = '35250312345678000190650010000000011000000010' and nfce_qrcode is null
                              and nfce_url is null and nfce_authorized_at is null
                         from public.sales where id = 'cd200000-0000-4000-8000-000000000001'), 'the older sale kept, without an answer');

insert into auth.users (id, email) values ('cdcdcdcd-0000-4000-8000-000000000042', 'joel@example.com') on conflict do nothing;

-- The owner classifies a product, records the answer on the sale, and a program of the
-- earlier version still writes products without the columns.
begin;
set local role authenticated;
select pg_temp.act_as('cdcdcdcd-0000-4000-8000-000000000041');
update public.products set ncm = '49111090', cfop = '5102', csosn_cst = '102', cest = '2806300', origin = '0',
       commercial_unit = 'M2', gtin = 'SEM GTIN'
 where id = 'cd100000-0000-4000-8000-000000000001';
update public.sales set nfce_qrcode = 'https://nfce.example/qr?p=1|2', nfce_url = 'https://nfce.example/consulta',
       nfce_authorized_at = '2025-03-07T14:05:12-03:00'
 where id = 'cd200000-0000-4000-8000-000000000001';
insert into public.products (id, user_id, name) values
  ('cd100000-0000-4000-8000-000000000003', 'cdcdcdcd-0000-4000-8000-000000000041', 'De um programa antigo');
select pg_temp.expect((select ncm || '/' || gtin from public.products where id = 'cd100000-0000-4000-8000-000000000003') = '/',
                      'a row written without the columns takes the empty defaults');
commit;

-- Another account sees none of it and its writes reach nothing.
begin;
set local role authenticated;
select pg_temp.act_as('cdcdcdcd-0000-4000-8000-000000000042');
select pg_temp.expect((select count(*) from public.products where ncm <> '') = 0, 'another account''s classification is invisible');
with changed as (update public.products set ncm = '00000000', gtin = '' returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'an update of the classification reaches no foreign row');
with changed as (update public.sales set nfce_qrcode = 'https://falso' returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'an update of the answer reaches no foreign sale');
select pg_temp.expect_error($$insert into public.products (id, user_id, name, ncm) values
  ('cd100000-0000-4000-8000-000000000001', 'cdcdcdcd-0000-4000-8000-000000000042', 'x', '00000000')
  on conflict (id) do update set ncm = excluded.ncm$$, '42501');
commit;

select pg_temp.expect((select ncm || '/' || cfop || '/' || csosn_cst || '/' || cest || '/' || origin || '/' || commercial_unit || '/' || gtin
                         from public.products where id = 'cd100000-0000-4000-8000-000000000001')
                      = '49111090/5102/102/2806300/0/M2/SEM GTIN', 'the owner''s classification is unchanged');
select pg_temp.expect((select nfce_qrcode from public.sales where id = 'cd200000-0000-4000-8000-000000000001')
                      = 'https://nfce.example/qr?p=1|2', 'the owner''s answer is unchanged');
