-- The stock rule under random sequences: two computers of one account (two sessions, run at
-- the same time by the test script) pay, return fractional and whole quantities and cancel
-- on the same sales. Afterwards each product's stock is its start less what the sales kept:
-- per line of a paid sale, round-half-up(quantity) less round-half-up(applied returns),
-- never below nothing; a cancelled sale keeps nothing.
-- Setup, as the superuser: the account, two tracked products and 12 sales with 1-3 lines.
\set ON_ERROR_STOP 1
\set QUIET 1

insert into auth.users (id, email) values ('0a0a0a0a-0000-4000-8000-000000000021', 'gil@example.com');

create schema nimbra_test;
grant usage on schema nimbra_test to authenticated;

create table nimbra_test.start (product_id uuid primary key, stock integer not null);
grant select on nimbra_test.start to authenticated;

-- One computer's random work: each round one transaction, committed.
create procedure nimbra_test.stock_worker(p_seed double precision, p_rounds integer)
language plpgsql
as $$
declare
  v_sale   uuid;
  v_line   record;
  v_return uuid;
  v_pick   double precision;
begin
  perform setseed(p_seed);
  for n in 1 .. p_rounds loop
    select s.id into v_sale from public.sales s order by s.id offset floor(random() * 12)::integer limit 1;
    v_pick := random();
    begin
      if v_pick < 0.2 then
        perform count(*) from public.mark_sales_paid(array[v_sale,
          (select s.id from public.sales s order by s.id offset floor(random() * 12)::integer limit 1)]);
      elsif v_pick < 0.27 then
        perform public.cancel_sale(v_sale, 'Aleatório');
      else
        select i.id, i.quantity into v_line from public.sale_items i where i.sale_id = v_sale
         order by i.id offset floor(random() * 3)::integer limit 1;
        if found then
          v_return := gen_random_uuid();
          insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount)
          values (v_return, v_sale, v_line.id,
                  case when random() < 0.3 then 1 else round((0.05 + random() * 0.95)::numeric, 2) end, 0);
          perform public.apply_sale_return(v_return);
        end if;
      end if;
    exception when sqlstate '23514' then
      null;  -- more returned than sold: refused, nothing changed
    end;
    commit;
  end loop;
end;
$$;
grant execute on procedure nimbra_test.stock_worker(double precision, integer) to authenticated;

begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"0a0a0a0a-0000-4000-8000-000000000021","role":"authenticated"}', true);
insert into public.products (id, name, stock, track_stock) values
  ('a1000000-0000-4000-8000-000000000001', 'Caneca', 100, true),
  ('a1000000-0000-4000-8000-000000000002', 'Lona', 100, true),
  ('a1000000-0000-4000-8000-000000000003', 'Arte', 0, false);
select setseed(0.42);
insert into public.sales (id, total)
select ('a2000000-0000-4000-8000-0000000000' || lpad(n::text, 2, '0'))::uuid, 0 from generate_series(1, 12) n;
insert into public.sale_items (sale_id, product_id, product_name, quantity)
select s.id,
       (array['a1000000-0000-4000-8000-000000000001', 'a1000000-0000-4000-8000-000000000002',
              'a1000000-0000-4000-8000-000000000003'])[1 + floor(random() * 3)::integer]::uuid,
       'x', (array[0.4, 0.5, 1, 1.5, 2.5, 3, 0.25, 2])[1 + floor(random() * 8)::integer]
  from public.sales s, generate_series(1, 3) k
 where s.id::text like 'a2000000%' and k <= 1 + (get_byte(uuid_send(s.id), 15) % 3);
commit;
insert into nimbra_test.start select id, stock from public.products where id::text like 'a1000000%';
