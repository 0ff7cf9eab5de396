-- A shop's cloud before customers and the buyer of a sale: a product, a paid and a pending
-- sale with a line. After the migration they must all stay, the sales naming no buyer.
\set ON_ERROR_STOP 1
insert into auth.users (id, email) values ('cececece-0000-4000-8000-000000000051', 'ivo@example.com') on conflict do nothing;
insert into public.products (id, user_id, name, price) values
  ('ce100000-0000-4000-8000-000000000001', 'cececece-0000-4000-8000-000000000051', 'Banner', 30)
  on conflict do nothing;
insert into public.sales (id, user_id, total, status) values
  ('ce200000-0000-4000-8000-000000000001', 'cececece-0000-4000-8000-000000000051', 30, 'paid'),
  ('ce200000-0000-4000-8000-000000000002', 'cececece-0000-4000-8000-000000000051', 60, 'pending')
  on conflict do nothing;
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal, created_at) values
  ('ce300000-0000-4000-8000-000000000001', 'ce200000-0000-4000-8000-000000000001', 'ce100000-0000-4000-8000-000000000001', 'Banner', 1, 30, 30, now())
  on conflict do nothing;
