select a, b from t where id = :id and name = :name;
insert into t values (?, ?2);
