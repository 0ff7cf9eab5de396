-- A shop's cloud before sales carried their payments in parts: its sale must stay, read as
-- one payment (no parts).
\set ON_ERROR_STOP 1
insert into auth.users (id, email) values ('f5f5f5f5-0000-4000-8000-000000000051', 'lia@example.com') on conflict do nothing;
insert into public.sales (id, user_id, total, payment_method, status) values
  ('f5a00000-0000-4000-8000-000000000001', 'f5f5f5f5-0000-4000-8000-000000000051', 42.5, 'Dinheiro', 'paid')
  on conflict do nothing;
