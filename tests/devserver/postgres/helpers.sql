-- Helpers of the check scripts, for the session that includes them; every failed expectation raises.

-- Acts as a signed-in user for the rest of the transaction.
create function pg_temp.act_as(p_user uuid) returns void language plpgsql as $$
begin
  perform set_config('request.jwt.claims', json_build_object('sub', p_user, 'role', 'authenticated')::text, true);
end;
$$;

-- Expects the statement to fail with the given SQLSTATE.
create function pg_temp.expect_error(p_sql text, p_state text) returns void language plpgsql as $$
declare
  v_state text;
begin
  begin
    execute p_sql;
  exception when others then
    get stacked diagnostics v_state = returned_sqlstate;
    if v_state <> p_state then
      raise exception 'expected SQLSTATE % from [%], got %', p_state, p_sql, v_state;
    end if;
    return;
  end;
  raise exception 'expected SQLSTATE % from [%], but it succeeded', p_state, p_sql;
end;
$$;

create function pg_temp.expect(p_ok boolean, p_what text) returns void language plpgsql as $$
begin
  if p_ok is distinct from true then
    raise exception 'expectation failed: %', p_what;
  end if;
end;
$$;

grant execute on all functions in schema pg_temp to anon, authenticated;
