\set ON_ERROR_STOP 1
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"aaaaaaaa-0000-4000-8000-000000000001","role":"authenticated"}', true);
insert into public.sales (id, user_id, total, status) values ('20000000-0000-4000-8000-000000000002', 'aaaaaaaa-0000-4000-8000-000000000001', 77.70, 'pending');
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal)
values ('30000000-0000-4000-8000-000000000003', '20000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000001', 'Caneca', 3, 25.9, 77.7);
commit;
