-- Rows made by the program before row versions existed: the migration that follows must
-- number them without losing any.
\set ON_ERROR_STOP 1
insert into auth.users (id, email) values ('eeeeeeee-0000-4000-8000-000000000005', 'elisa@example.com')
  on conflict do nothing;
insert into public.products (id, user_id, code, name, price, stock, track_stock)
values ('40000000-0000-4000-8000-000000000001', 'eeeeeeee-0000-4000-8000-000000000005', 'OLD-1', 'Antigo', 5, 3, true)
  on conflict do nothing;
insert into public.sales (id, user_id, created_at, total, status)
values ('50000000-0000-4000-8000-000000000001', 'eeeeeeee-0000-4000-8000-000000000005', '2025-01-02T10:00:00', 5, 'paid')
  on conflict do nothing;
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal)
values ('60000000-0000-4000-8000-000000000001', '50000000-0000-4000-8000-000000000001',
        '40000000-0000-4000-8000-000000000001', 'Antigo', 1, 5, 5)
  on conflict do nothing;
