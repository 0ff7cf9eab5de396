\set ON_ERROR_STOP 1
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"aaaaaaaa-0000-4000-8000-000000000001","role":"authenticated"}', true);
insert into public.sales (id, user_id, total, status) values
  ('20000000-0000-4000-8000-000000000006', 'aaaaaaaa-0000-4000-8000-000000000001', 25.90, 'pending'),
  ('20000000-0000-4000-8000-000000000007', 'aaaaaaaa-0000-4000-8000-000000000001', 51.80, 'pending');
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal) values
  ('30000000-0000-4000-8000-000000000006', '20000000-0000-4000-8000-000000000006', '10000000-0000-4000-8000-000000000001', 'Caneca', 1, 25.9, 25.9),
  ('30000000-0000-4000-8000-000000000007', '20000000-0000-4000-8000-000000000007', '10000000-0000-4000-8000-000000000001', 'Caneca', 2, 25.9, 51.8);
commit;
