-- A shop's cloud before production orders: a customer and a paid sale. After the migration
-- they must stay as they were, and the account can add orders naming the customer.
\set ON_ERROR_STOP 1
insert into auth.users (id, email) values ('0d0d0d0d-0000-4000-8000-000000000061', 'olga@example.com') on conflict do nothing;
insert into public.customers (id, user_id, name) values
  ('0d100000-0000-4000-8000-000000000001', '0d0d0d0d-0000-4000-8000-000000000061', 'Cliente antigo')
  on conflict do nothing;
insert into public.sales (id, user_id, total, status) values
  ('0d200000-0000-4000-8000-000000000001', '0d0d0d0d-0000-4000-8000-000000000061', 40, 'paid')
  on conflict do nothing;
