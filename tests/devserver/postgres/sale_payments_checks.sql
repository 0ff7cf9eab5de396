-- After the migrations: the older sale of before_20261219150000_sale_payments.sql has no
-- parts; the owner writes parts of the accepted shapes only (the same cases as the stand-in's
-- sale_payments_test); parts of a settled sale stay; another account reaches none of them.
-- Every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1
\ir helpers.sql

select pg_temp.expect((select count(*) from public.sales where id = 'f5a00000-0000-4000-8000-000000000001') = 1,
                      'the older sale kept');
select pg_temp.expect((select payments is null and payment_method = 'Dinheiro' and total = 42.5
                         from public.sales where id = 'f5a00000-0000-4000-8000-000000000001'),
                      (select 'the older sale without parts: ' || row_to_json(s)::text from public.sales s
                        where id = 'f5a00000-0000-4000-8000-000000000001'));

insert into auth.users (id, email) values ('f5f5f5f5-0000-4000-8000-000000000052', 'mel@example.com') on conflict do nothing;

begin;
set local role authenticated;
select pg_temp.act_as('f5f5f5f5-0000-4000-8000-000000000051');
-- Accepted shapes.
insert into public.sales (id, user_id, total, payment_method, payments) values
  ('f5a00000-0000-4000-8000-000000000002', 'f5f5f5f5-0000-4000-8000-000000000051', 80, 'Misto',
   '[{"method": "PIX", "amount": 50.00, "handed": 50.00, "prepaid": true}, {"method": "Dinheiro", "amount": 30, "handed": 50}]'),
  ('f5a00000-0000-4000-8000-000000000003', 'f5f5f5f5-0000-4000-8000-000000000051', 80, 'Dinheiro',
   '[{"method": "Dinheiro", "amount": 80}]'),
  ('f5a00000-0000-4000-8000-000000000004', 'f5f5f5f5-0000-4000-8000-000000000051', 80, 'PIX', null);
-- Refused shapes, each on its own.
select pg_temp.expect_error(format($$insert into public.sales (user_id, total, payments) values
    ('f5f5f5f5-0000-4000-8000-000000000051', 1, %L::jsonb)$$, c.payments), '23514')
  from (values ('[]'), ('{"method": "PIX", "amount": 1}'), ('"PIX"'), ('[1]'), ('[{"method": "", "amount": 1}]'),
               ('[{"method": "PIX", "amount": 0}]'), ('[{"method": "PIX", "amount": "10"}]'),
               ('[{"method": "PIX", "amount": 10, "handed": 5}]'), ('[{"method": "PIX", "amount": 10, "prepaid": "sim"}]'),
               ('[{"method": "PIX", "amount": 10, "extra": 1}]'), ('[{"amount": 10}]'),
               ('[{"method": "PIX", "amount": 1000000000000}]')) as c(payments);
select pg_temp.expect_error($$update public.sales set payments = '[{"method": "PIX"}]'
                              where id = 'f5a00000-0000-4000-8000-000000000003'$$, '23514');
commit;

select pg_temp.expect((select payments from public.sales where id = 'f5a00000-0000-4000-8000-000000000002')
                      = '[{"method": "PIX", "amount": 50.00, "handed": 50.00, "prepaid": true}, {"method": "Dinheiro", "amount": 30, "handed": 50}]'::jsonb,
                      'the owner''s parts as written');

-- A settled sale's parts are part of its books.
update public.sales set status = 'paid' where id = 'f5a00000-0000-4000-8000-000000000003';
begin;
set local role authenticated;
select pg_temp.act_as('f5f5f5f5-0000-4000-8000-000000000051');
update public.sales set payments = '[{"method": "PIX", "amount": 80}]' where id = 'f5a00000-0000-4000-8000-000000000003';
update public.sales set payments = '[{"method": "PIX", "amount": 80}]' where id = 'f5a00000-0000-4000-8000-000000000004';
commit;
select pg_temp.expect((select payments ->> 0 from public.sales where id = 'f5a00000-0000-4000-8000-000000000003')
                      = '{"amount": 80, "method": "Dinheiro"}', 'a settled sale keeps its parts');
select pg_temp.expect((select payments ->> 0 from public.sales where id = 'f5a00000-0000-4000-8000-000000000004')
                      = '{"amount": 80, "method": "PIX"}', 'a pending sale takes its parts');

-- Another account sees none of them and its writes reach nothing.
begin;
set local role authenticated;
select pg_temp.act_as('f5f5f5f5-0000-4000-8000-000000000052');
select pg_temp.expect((select count(*) from public.sales where payments is not null) = 0, 'another account''s parts are invisible');
with changed as (update public.sales set payments = '[{"method": "Roubo", "amount": 1}]' returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'an update of the parts reaches no foreign sale');
select pg_temp.expect_error($$insert into public.sales (id, user_id, total, payments) values
  ('f5a00000-0000-4000-8000-000000000004', 'f5f5f5f5-0000-4000-8000-000000000052', 1, '[{"method": "Roubo", "amount": 1}]')
  on conflict (id) do update set payments = excluded.payments$$, '42501');
commit;
select pg_temp.expect((select payments ->> 0 from public.sales where id = 'f5a00000-0000-4000-8000-000000000004')
                      = '{"amount": 80, "method": "PIX"}', 'the owner''s parts are unchanged');
