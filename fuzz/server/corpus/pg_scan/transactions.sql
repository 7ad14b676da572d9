begin; update t set a = 1; savepoint s; rollback to s; rollback transaction to savepoint s; commit;
prepare transaction 'x'; end;