-- One of two sessions (two computers) calling the same guarded function at once; holds its
-- transaction open a while so that the other session's call has to wait for the row lock.
-- :call is the function call, :hold the seconds to hold.
\set ON_ERROR_STOP 1
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"aaaaaaaa-0000-4000-8000-000000000001","role":"authenticated"}', true);
select :call as done;
select pg_sleep(:hold);
commit;
