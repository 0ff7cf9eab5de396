-- What a hosted Supabase project grants before any migration runs: every table, sequence and
-- function made in `public` by the owner is open to anon, authenticated and service_role, and
-- (as in any PostgreSQL database) PUBLIC may execute every new function.
do $$
begin
  create role service_role nologin noinherit bypassrls;
exception when duplicate_object then null;
end;
$$;
grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
