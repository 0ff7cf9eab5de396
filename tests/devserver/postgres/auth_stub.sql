-- The parts of a Supabase project's auth schema that the migrations rely on: the two API
-- roles, auth.users and auth.uid() reading the request's JWT claims.
-- Roles belong to the server, not the database: a second database finds them made.
do $$
begin
  create role anon nologin noinherit;
  create role authenticated nologin noinherit;
exception when duplicate_object then null;
end;
$$;

create schema auth;
grant usage on schema auth to anon, authenticated;
grant usage on schema public to anon, authenticated;

create table auth.users (
  id    uuid primary key,
  email text
);

create function auth.uid() returns uuid
language sql stable
as $$
  select nullif(
    coalesce(
      current_setting('request.jwt.claim.sub', true),
      (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
    ),
    ''
  )::uuid
$$;
grant execute on function auth.uid() to anon, authenticated;
