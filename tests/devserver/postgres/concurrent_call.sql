-- One of two sessions marking the same sale paid at once; holds its transaction open a while
-- so that the other session's call has to wait for the row lock.
\set ON_ERROR_STOP 1
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"aaaaaaaa-0000-4000-8000-000000000001","role":"authenticated"}', true);
select public.mark_sale_paid('20000000-0000-4000-8000-000000000002', 'PIX') as marked;
select pg_sleep(:hold);
commit;
