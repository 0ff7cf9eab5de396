-- A shop's cloud before products carried their tax classification: its products and its
-- authorised sale must all stay, unclassified and without an NFC-e answer.
\set ON_ERROR_STOP 1
insert into auth.users (id, email) values ('cdcdcdcd-0000-4000-8000-000000000041', 'iris@example.com') on conflict do nothing;
insert into public.products (id, user_id, code, name, price, stock, track_stock) values
  ('cd100000-0000-4000-8000-000000000001', 'cdcdcdcd-0000-4000-8000-000000000041', 'LONA', 'Lona 440g', 25.9, 0, false),
  ('cd100000-0000-4000-8000-000000000002', 'cdcdcdcd-0000-4000-8000-000000000041', null, 'Caneca', 18, 6, true)
  on conflict do nothing;
insert into public.sales (id, user_id, total, status, fiscal_status, access_key, protocol) values
  ('cd200000-0000-4000-8000-000000000001', 'cdcdcdcd-0000-4000-8000-000000000041', 25.9, 'pending', 'AUTORIZADA',
   '35250312345678000190650010000000011000000010', '135250000000001')
  on conflict do nothing;
