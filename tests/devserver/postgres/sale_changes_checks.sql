-- Cancelled sales and returns: stock back once, the status guards, row isolation.
-- Applied after the migrations and checks.sql, as the superuser; every failed expectation raises.
\set ON_ERROR_STOP 1
\set QUIET 1

insert into auth.users (id, email) values
  ('cccccccc-0000-4000-8000-000000000003', 'carla@example.com'),
  ('dddddddd-0000-4000-8000-000000000004', 'davi@example.com');

\ir helpers.sql

-- Carla: a tracked mug with 10 units; sale 1 (3 mugs + 1 untracked art) paid, sale 2 (2 mugs)
-- left pending, sale 3 (4 mugs) paid.
begin;
set local role authenticated;
select pg_temp.act_as('cccccccc-0000-4000-8000-000000000003');
insert into public.products (id, code, name, price, stock, track_stock)
values ('11000000-0000-4000-8000-000000000001', 'M', 'Caneca', 20, 10, true),
       ('11000000-0000-4000-8000-000000000002', null, 'Arte', 50, 0, false);
insert into public.sales (id, total, status, operator_name) values
  ('21000000-0000-4000-8000-000000000001', 110, 'pending', 'Bia'),
  ('21000000-0000-4000-8000-000000000002', 40, 'pending', 'Bia'),
  ('21000000-0000-4000-8000-000000000003', 80, 'pending', 'ana@example.com');
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal) values
  ('31000000-0000-4000-8000-000000000001', '21000000-0000-4000-8000-000000000001', '11000000-0000-4000-8000-000000000001', 'Caneca', 3, 20, 60),
  ('31000000-0000-4000-8000-000000000002', '21000000-0000-4000-8000-000000000001', '11000000-0000-4000-8000-000000000002', 'Arte', 1, 50, 50),
  ('31000000-0000-4000-8000-000000000003', '21000000-0000-4000-8000-000000000002', '11000000-0000-4000-8000-000000000001', 'Caneca', 2, 20, 40),
  ('31000000-0000-4000-8000-000000000004', '21000000-0000-4000-8000-000000000003', '11000000-0000-4000-8000-000000000001', 'Caneca', 4, 20, 80);
select public.mark_sale_paid('21000000-0000-4000-8000-000000000001', 'Dinheiro');
select public.mark_sale_paid('21000000-0000-4000-8000-000000000003', 'PIX');
select pg_temp.expect((select stock from public.products where id = '11000000-0000-4000-8000-000000000001') = 3, 'two paid sales took 7 mugs');
select pg_temp.expect((select operator_name from public.sales where id = '21000000-0000-4000-8000-000000000001') = 'Bia', 'the operator is kept');

-- Cancelling only through cancel_sale, with a reason.
select pg_temp.expect_error($$update public.sales set status = 'cancelled' where id = '21000000-0000-4000-8000-000000000001'$$, '23514');
select pg_temp.expect_error($$select public.cancel_sale('21000000-0000-4000-8000-000000000001', '  ')$$, '22023');

-- Return 1 mug of sale 1; applied once, however often it is asked or re-sent.
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount, reason, operator_name, applied)
values ('41000000-0000-4000-8000-000000000001', '21000000-0000-4000-8000-000000000001', '31000000-0000-4000-8000-000000000001', 1, 18, 'Defeito', 'Bia', true);
select pg_temp.expect(not (select applied from public.sale_returns where id = '41000000-0000-4000-8000-000000000001'), 'a client cannot insert a return as applied');
select pg_temp.expect(public.apply_sale_return('41000000-0000-4000-8000-000000000001'), 'the first apply puts stock back');
select pg_temp.expect(not public.apply_sale_return('41000000-0000-4000-8000-000000000001'), 'the second apply does nothing');
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount, reason)
values ('41000000-0000-4000-8000-000000000001', '21000000-0000-4000-8000-000000000001', '31000000-0000-4000-8000-000000000001', 1, 18, 'Defeito')
on conflict (id) do update set applied = false, quantity = 2;
select pg_temp.expect((select applied and quantity = 1 from public.sale_returns where id = '41000000-0000-4000-8000-000000000001'),
                      'a re-sent return keeps its applied mark and quantity');
select pg_temp.expect(not public.apply_sale_return('41000000-0000-4000-8000-000000000001'), 'still applied once');
select pg_temp.expect((select stock from public.products where id = '11000000-0000-4000-8000-000000000001') = 4, 'one mug back once');

-- More than sold is refused: 3 sold, 1 returned, 3 more asked.
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount, reason)
values ('41000000-0000-4000-8000-000000000002', '21000000-0000-4000-8000-000000000001', '31000000-0000-4000-8000-000000000001', 3, 54, 'Demais');
select pg_temp.expect_error($$select public.apply_sale_return('41000000-0000-4000-8000-000000000002')$$, '23514');
-- (Clients cannot delete returns; the superuser clears this one for the next steps.)
reset role;
delete from public.sale_returns where id = '41000000-0000-4000-8000-000000000002';
set local role authenticated;

-- A return of a pending sale waits for the sale to be paid.
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount, reason)
values ('41000000-0000-4000-8000-000000000003', '21000000-0000-4000-8000-000000000002', '31000000-0000-4000-8000-000000000003', 1, 20, 'Troca');
select pg_temp.expect(not public.apply_sale_return('41000000-0000-4000-8000-000000000003'), 'not applied while pending');
select public.mark_sale_paid('21000000-0000-4000-8000-000000000002', 'PIX');
select pg_temp.expect(public.apply_sale_return('41000000-0000-4000-8000-000000000003'), 'applied once paid');
select pg_temp.expect((select stock from public.products where id = '11000000-0000-4000-8000-000000000001') = 3, '4 - 2 sold + 1 back');

-- Cancel sale 1: the 2 mugs not yet returned come back, once.
select pg_temp.expect(public.cancel_sale('21000000-0000-4000-8000-000000000001', 'Cliente desistiu da compra', 'gerente', '2025-03-07T15:00:00', '135'),
                      'the first cancel cancels');
select pg_temp.expect(not public.cancel_sale('21000000-0000-4000-8000-000000000001', 'De novo', 'gerente'), 'the second cancel does nothing');
select pg_temp.expect((select stock from public.products where id = '11000000-0000-4000-8000-000000000001') = 5, 'stock restored once');
select pg_temp.expect((select status || '/' || cancel_reason || '/' || cancelled_by || '/' || cancelled_at::text || '/' || cancel_protocol
                         from public.sales where id = '21000000-0000-4000-8000-000000000001')
                      = 'cancelled/Cliente desistiu da compra/gerente/2025-03-07 15:00:00/135', 'who, when and why are kept');
-- The sync re-sends the sale as pending and marks it paid: it stays cancelled, nothing moves.
update public.sales set status = 'pending', cancel_reason = 'outro' where id = '21000000-0000-4000-8000-000000000001';
select pg_temp.expect(not public.mark_sale_paid('21000000-0000-4000-8000-000000000001', 'Dinheiro'), 'a cancelled sale is not marked paid');
select pg_temp.expect((select status || '/' || cancel_reason from public.sales where id = '21000000-0000-4000-8000-000000000001')
                      = 'cancelled/Cliente desistiu da compra', 'a cancelled sale stays cancelled');
-- A return arriving after the cancellation is settled without stock.
insert into public.sale_returns (id, sale_id, sale_item_id, quantity, amount, reason)
values ('41000000-0000-4000-8000-000000000004', '21000000-0000-4000-8000-000000000001', '31000000-0000-4000-8000-000000000002', 1, 45, 'Atrasada');
select pg_temp.expect(public.apply_sale_return('41000000-0000-4000-8000-000000000004'), 'settled');
select pg_temp.expect((select stock from public.products where id = '11000000-0000-4000-8000-000000000001') = 5, 'nothing moved');

-- Cancelling a pending sale puts nothing back (nothing was taken).
insert into public.sales (id, total, status) values ('21000000-0000-4000-8000-000000000004', 20, 'pending');
insert into public.sale_items (id, sale_id, product_id, product_name, quantity, unit_price, subtotal)
values ('31000000-0000-4000-8000-000000000005', '21000000-0000-4000-8000-000000000004', '11000000-0000-4000-8000-000000000001', 'Caneca', 1, 20, 20);
select pg_temp.expect(public.cancel_sale('21000000-0000-4000-8000-000000000004', 'Lançada por engano'), 'pending sale cancelled');
select pg_temp.expect(not public.mark_sale_paid('21000000-0000-4000-8000-000000000004', 'PIX'), 'and never paid afterwards');
select pg_temp.expect((select stock from public.products where id = '11000000-0000-4000-8000-000000000001') = 5, 'stock untouched');
select pg_temp.expect((select string_agg(kind || ':' || quantity, ',' order by id) from public.stock_movements
                        where product_id = '11000000-0000-4000-8000-000000000001') = 'sale:-3,sale:-4,return:1,sale:-2,return:1,cancel:2',
                      'every stock change is logged');
commit;

-- Davi sees and changes nothing of Carla's.
begin;
set local role authenticated;
select pg_temp.act_as('dddddddd-0000-4000-8000-000000000004');
select pg_temp.expect((select count(*) from public.sale_returns) = 0, 'returns of another user are invisible');
select pg_temp.expect_error($$select public.cancel_sale('21000000-0000-4000-8000-000000000003', 'Não é minha venda')$$, 'P0002');
select pg_temp.expect_error($$select public.apply_sale_return('41000000-0000-4000-8000-000000000001')$$, 'P0002');
select pg_temp.expect_error($$insert into public.sale_returns (sale_id, sale_item_id, quantity, reason)
  values ('21000000-0000-4000-8000-000000000003', '31000000-0000-4000-8000-000000000004', 1, 'x')$$, '23503');
with changed as (update public.sale_returns set reason = 'invadido' returning id)
select pg_temp.expect((select count(*) from changed) = 0, 'update reaches no foreign return');
commit;
select pg_temp.expect((select status from public.sales where id = '21000000-0000-4000-8000-000000000003') = 'paid', 'Carla''s sale untouched');

begin;
set local role anon;
select pg_temp.expect_error('select * from public.sale_returns', '42501');
select pg_temp.expect_error($$select public.cancel_sale('21000000-0000-4000-8000-000000000003', 'anônimo tentando')$$, '42501');
commit;
