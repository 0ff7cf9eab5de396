-- A shop's cloud as the earlier rules left it, before the migration that records each line's
-- stock units: its rows must all stay, and the units come from what the old rule took out.
-- Gil's mug started at 10: sale 1 (lines 0.4 + 0.4) took 1 under the old rule (the rounded
-- sum); sale 2 took 2 and a return of 1 put one back; sale 3 is pending with a NaN line
-- (which made the old mark_sale_paid fail for ever), sale 2 got a NaN line after payment;
-- product 2 was deleted.
\set ON_ERROR_STOP 1
insert into auth.users (id, email) values ('abababab-0000-4000-8000-000000000031', 'hana@example.com') on conflict do nothing;
insert into public.products (id, user_id, name, stock, track_stock) values
  ('ab100000-0000-4000-8000-000000000001', 'abababab-0000-4000-8000-000000000031', 'Caneca', 8, true),
  ('ab100000-0000-4000-8000-000000000002', 'abababab-0000-4000-8000-000000000031', 'Apagada', 0, false)
  on conflict do nothing;
delete from public.products where id = 'ab100000-0000-4000-8000-000000000002';
insert into public.sales (id, user_id, total, status) values
  ('ab200000-0000-4000-8000-000000000001', 'abababab-0000-4000-8000-000000000031', 16, 'paid'),
  ('ab200000-0000-4000-8000-000000000002', 'abababab-0000-4000-8000-000000000031', 40, 'paid'),
  ('ab200000-0000-4000-8000-000000000003', 'abababab-0000-4000-8000-000000000031', 20, 'pending')
  on conflict do nothing;
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal, created_at) values
  ('ab300000-0000-4000-8000-000000000001', 'ab200000-0000-4000-8000-000000000001', 'ab100000-0000-4000-8000-000000000001', 'Caneca', 0.4, 20, 8, now()),
  ('ab300000-0000-4000-8000-000000000002', 'ab200000-0000-4000-8000-000000000001', 'ab100000-0000-4000-8000-000000000001', 'Caneca', 0.4, 20, 8, now()),
  ('ab300000-0000-4000-8000-000000000003', 'ab200000-0000-4000-8000-000000000002', 'ab100000-0000-4000-8000-000000000001', 'Caneca', 2, 20, 40, now()),
  ('ab300000-0000-4000-8000-000000000004', 'ab200000-0000-4000-8000-000000000003', 'ab100000-0000-4000-8000-000000000001', 'Caneca', 'NaN', 20, 20, now()),
  ('ab300000-0000-4000-8000-000000000005', 'ab200000-0000-4000-8000-000000000002', null, 'Avulso', 'NaN', 1, 1, now())
  on conflict do nothing;
-- (The earlier migrations let only apply_sale_return mark a return applied, through this flag.)
select set_config('nimbra.applying_return', 'on', false);
insert into public.sale_returns (id, user_id, sale_id, sale_item_id, quantity, amount, applied) values
  ('ab400000-0000-4000-8000-000000000001', 'abababab-0000-4000-8000-000000000031', 'ab200000-0000-4000-8000-000000000002',
   'ab300000-0000-4000-8000-000000000003', 1, 20, true)
  on conflict do nothing;
select set_config('nimbra.applying_return', '', false);
insert into public.stock_movements (user_id, product_id, quantity, kind, sale_id) values
  ('abababab-0000-4000-8000-000000000031', 'ab100000-0000-4000-8000-000000000001', -1, 'sale', 'ab200000-0000-4000-8000-000000000001'),
  ('abababab-0000-4000-8000-000000000031', 'ab100000-0000-4000-8000-000000000001', -2, 'sale', 'ab200000-0000-4000-8000-000000000002'),
  ('abababab-0000-4000-8000-000000000031', 'ab100000-0000-4000-8000-000000000001', 1, 'return', 'ab200000-0000-4000-8000-000000000002');
