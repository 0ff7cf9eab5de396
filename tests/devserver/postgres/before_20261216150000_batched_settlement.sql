-- A return made before returns had row versions: the migration that follows must number it.
\set ON_ERROR_STOP 1
insert into public.sale_returns (id, user_id, sale_id, sale_item_id, quantity, amount, reason)
values ('70000000-0000-4000-8000-000000000001', 'eeeeeeee-0000-4000-8000-000000000005',
        '50000000-0000-4000-8000-000000000001', '60000000-0000-4000-8000-000000000001', 1, 5, 'Antiga')
  on conflict do nothing;
